// The five functions, with the legacy declarations' argument order and
// results, so that CREATE OR ALTER FUNCTION ... ENGINE UDR replaces a
// legacy declaration in place (sql/udr/declare.sql).
#pragma once

#include <array>

#include "udr/routine.h"

namespace blobdepot::udr {

// The messages of a function of one path argument that returns `result`.
template <field_kind result>
struct of_one_path {
  static constexpr const char* usage =
      result == field_kind::blob ? "takes (path text) and returns BLOB" : "takes (path text) and returns INTEGER";
  static constexpr std::array inputs{field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", result}};
  static constexpr auto in = lay_out(inputs);
  static constexpr auto out = lay_out(outputs);
};

// CREATE FUNCTION version RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!version' ENGINE UDR;
struct version_function {
  static constexpr const char* name = "version";
  static constexpr const char* usage = "takes no argument and returns INTEGER";
  static constexpr std::array<field, 0> inputs{};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static constexpr auto in = lay_out(inputs);
  static constexpr auto out = lay_out(outputs);
  static void execute(const call& c);
};

// CREATE FUNCTION file_store (data BLOB, path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_store' ENGINE UDR;
struct file_store_function {
  static constexpr const char* name = "file_store";
  static constexpr const char* usage = "takes (BLOB, path text) and returns INTEGER";
  static constexpr std::array inputs{field{"DATA", field_kind::blob}, field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static constexpr auto in = lay_out(inputs);
  static constexpr auto out = lay_out(outputs);
  static void execute(const call& c);
};

// CREATE FUNCTION file_load (path VARCHAR(32765) CHARACTER SET NONE) RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_udr!file_load' ENGINE UDR;
struct file_load_function : of_one_path<field_kind::blob> {
  static constexpr const char* name = "file_load";
  static void execute(const call& c);
};

// CREATE FUNCTION file_remove (path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_remove' ENGINE UDR;
struct file_remove_function : of_one_path<field_kind::integer> {
  static constexpr const char* name = "file_remove";
  static void execute(const call& c);
};

// CREATE FUNCTION file_list (path VARCHAR(32765) CHARACTER SET NONE) RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_udr!file_list' ENGINE UDR;
struct file_list_function : of_one_path<field_kind::blob> {
  static constexpr const char* name = "file_list";
  static void execute(const call& c);
};

}  // namespace blobdepot::udr
