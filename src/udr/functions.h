// The five functions, with the legacy declarations' argument order and
// results, so that CREATE OR ALTER FUNCTION ... ENGINE UDR replaces a
// legacy declaration in place (sql/udr/declare.sql).
#pragma once

#include <array>

#include "udr/routine.h"

namespace blobdepot::udr {

// CREATE FUNCTION version RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!version' ENGINE UDR;
struct version_function : routine<version_function> {
  static constexpr const char* name = "version";
  static constexpr std::array<field, 0> inputs{};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_store (data BLOB, path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_store' ENGINE UDR;
struct file_store_function : routine<file_store_function> {
  static constexpr const char* name = "file_store";
  static constexpr std::array inputs{field{"DATA", field_kind::blob}, field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_load (path VARCHAR(32765) CHARACTER SET NONE) RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_udr!file_load' ENGINE UDR;
struct file_load_function : routine<file_load_function> {
  static constexpr const char* name = "file_load";
  static constexpr std::array inputs{field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::blob}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_remove (path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_remove' ENGINE UDR;
struct file_remove_function : routine<file_remove_function> {
  static constexpr const char* name = "file_remove";
  static constexpr std::array inputs{field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_list (path VARCHAR(32765) CHARACTER SET NONE) RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_udr!file_list' ENGINE UDR;
struct file_list_function : routine<file_list_function> {
  static constexpr const char* name = "file_list";
  static constexpr std::array inputs{field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::blob}};
  static void execute(const call& c);
};

// The four below are the UDR module's alone: the legacy module keeps its
// five exports.

// CREATE FUNCTION file_move (source VARCHAR(32765) CHARACTER SET NONE,
//     target VARCHAR(32765) CHARACTER SET NONE, replace BOOLEAN) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_move' ENGINE UDR;
struct file_move_function : routine<file_move_function> {
  static constexpr const char* name = "file_move";
  static constexpr std::array inputs{field{"SOURCE", field_kind::path}, field{"TARGET", field_kind::path},
                                     field{"REPLACE", field_kind::flag}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_append (data BLOB, path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_append' ENGINE UDR;
struct file_append_function : routine<file_append_function> {
  static constexpr const char* name = "file_append";
  static constexpr std::array inputs{field{"DATA", field_kind::blob}, field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_replace (data BLOB, path VARCHAR(32765) CHARACTER SET NONE) RETURNS INTEGER
//   EXTERNAL NAME 'blobdepot_udr!file_replace' ENGINE UDR;
struct file_replace_function : routine<file_replace_function> {
  static constexpr const char* name = "file_replace";
  static constexpr std::array inputs{field{"DATA", field_kind::blob}, field{"PATH", field_kind::path}};
  static constexpr std::array outputs{field{"RESULT", field_kind::integer}};
  static void execute(const call& c);
};

// CREATE FUNCTION file_load_part (path VARCHAR(32765) CHARACTER SET NONE,
//     "OFFSET" BIGINT, length BIGINT) RETURNS BLOB
//   EXTERNAL NAME 'blobdepot_udr!file_load_part' ENGINE UDR;
struct file_load_part_function : routine<file_load_part_function> {
  static constexpr const char* name = "file_load_part";
  static constexpr std::array inputs{field{"PATH", field_kind::path}, field{"OFFSET", field_kind::size},
                                     field{"LENGTH", field_kind::size}};
  static constexpr std::array outputs{field{"RESULT", field_kind::blob}};
  static void execute(const call& c);
};

}  // namespace blobdepot::udr
