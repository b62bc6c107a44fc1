// The selectable procedures: rows with 64-bit sizes and real times, for the
// UDR module only (sql/udr/declare.sql).
#pragma once

#include <array>

#include "udr/routine.h"

namespace blobdepot::udr {

// The columns of file_entries and file_info: an entry's name, kind, size
// and time.
inline constexpr std::array entry_columns{field{"NAME", field_kind::name}, field{"KIND", field_kind::letter},
                                          field{"SIZE", field_kind::size}, field{"MODIFIED", field_kind::timestamp}};

// CREATE PROCEDURE file_entries (dir VARCHAR(32765) CHARACTER SET NONE)
//   RETURNS (name VARCHAR(255) CHARACTER SET UTF8, kind CHAR(1) CHARACTER SET ASCII, size BIGINT, modified TIMESTAMP)
//   EXTERNAL NAME 'blobdepot_udr!file_entries' ENGINE UDR;
// One row per entry of the folder, read as the rows are fetched.
struct file_entries_procedure : routine<file_entries_procedure> {
  static constexpr const char* name = "file_entries";
  static constexpr std::array inputs{field{"PATH", field_kind::path}};
  static constexpr auto outputs = entry_columns;
  static fb::IExternalResultSet* open(const call& c);
};

// CREATE PROCEDURE file_info (path VARCHAR(32765) CHARACTER SET NONE)
//   RETURNS (name VARCHAR(255) CHARACTER SET UTF8, kind CHAR(1) CHARACTER SET ASCII, size BIGINT, modified TIMESTAMP)
//   EXTERNAL NAME 'blobdepot_udr!file_info' ENGINE UDR;
// One row for the path itself, links followed; none when it names nothing.
struct file_info_procedure : routine<file_info_procedure> {
  static constexpr const char* name = "file_info";
  static constexpr std::array inputs{field{"PATH", field_kind::path}};
  static constexpr auto outputs = entry_columns;
  static fb::IExternalResultSet* open(const call& c);
};

// CREATE PROCEDURE file_access
//   RETURNS (setting VARCHAR(255) CHARACTER SET UTF8, folder VARCHAR(255) CHARACTER SET UTF8,
//            state VARCHAR(255) CHARACTER SET UTF8, reason VARCHAR(255) CHARACTER SET UTF8)
//   EXTERNAL NAME 'blobdepot_udr!file_access' ENGINE UDR;
// The policy of blobdepot.conf in force: one row per folder of Restrict,
// else one row; state "in force", "missing" or "not parsed", and why.
struct file_access_procedure : routine<file_access_procedure> {
  static constexpr const char* name = "file_access";
  static constexpr std::array<field, 0> inputs{};
  static constexpr std::array outputs{field{"SETTING", field_kind::name}, field{"FOLDER", field_kind::name},
                                      field{"STATE", field_kind::name},   field{"REASON", field_kind::name},
                                      field{"ACCESS", field_kind::name},  field{"SECTION", field_kind::name}};
  static fb::IExternalResultSet* open(const call& c);
};

}  // namespace blobdepot::udr
