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

// The four below are the UDR module's alone: the legacy module keeps its
// five exports.

// CREATE FUNCTION file_move (source VARCHAR(32765) CHARACTER SET NONE,
//     target VARCHAR(32765) CHARACTER SET NONE, replace BOOLEAN) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_move' ENGINE UDR;
struct file_move_function {
  static constexpr const char* name = "file_move";
  static constexpr const char* usage = "takes (path text, path text, BOOLEAN) and returns INTEGER";
  static constexpr std::array inputs{field{"SOURCE", field_kind::path}, field{"TARGET", field_kind::path},
                                     field{"REPLACE", field_kind::flag}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static constexpr auto in = lay_out(inputs);
  static constexpr auto out = lay_out(outputs);
  static void execute(const call& c);
};

// CREATE FUNCTION file_append (data BLOB, path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_append' ENGINE UDR;
struct file_append_function : file_store_function {
  static constexpr const char* name = "file_append";
  static void execute(const call& c);
};

// CREATE FUNCTION file_replace (data BLOB, path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_replace' ENGINE UDR;
struct file_replace_function : file_store_function {
  static constexpr const char* name = "file_replace";
  static void execute(const call& c);
};

// CREATE FUNCTION file_load_part (path VARCHAR(32765) CHARACTER SET NONE,
//     "OFFSET" BIGINT, length BIGINT) RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_udr!file_load_part' ENGINE UDR;
struct file_load_part_function {
  static constexpr const char* name = "file_load_part";
  static constexpr const char* usage = "takes (path text, BIGINT, BIGINT) and returns BLOB";
  static constexpr std::array inputs{field{"PATH", field_kind::path}, field{"OFFSET", field_kind::size},
                                     field{"LENGTH", field_kind::size}};
  static constexpr std::array outputs{field{"RESULT", field_kind::blob}};
  static constexpr auto in = lay_out(inputs);
  static constexpr auto out = lay_out(outputs);
  static void execute(const call& c);
};

}  // namespace blobdepot::udr
