/*
 * Checks a routine's declared parameters and outputs against the kinds its field table allows, and
 * asks the engine for a fixed format through the metadata builders. It then compares the engine's
 * offsets for that format with the module's slots, refusing the declaration on any mismatch. fit()
 * checks the field counts and runs fit_message() once per side. declares_zones() tells a caller
 * whether the zoned output layout applies. The remaining functions read and write values, null
 * flags and paths at slot offsets with memcpy, so the message buffer needs no alignment.
 */
#include "udr/messages.h"

namespace blobdepot::udr {
namespace {

// Firebird 4's types, by number: the headers this module builds against are
// Firebird 3's.
constexpr unsigned sql_int128 = 32752;
constexpr unsigned sql_dec16 = 32760;
constexpr unsigned sql_dec34 = 32762;

// The most bytes one character takes in a character set, for the ones that
// take more than one.
unsigned bytes_per_char(unsigned charset) noexcept {
  // Turns a declared byte length into characters. A UTF8 VARCHAR(255) reports 1020 bytes, and 1020
  // / 4 = 255 characters. Any set not listed counts one byte per character.
  switch (charset) {
    case 3:  // UNICODE_FSS
      return 3;
    case 4:   // UTF8
    case 69:  // GB18030
      return 4;
    case 5:   // SJIS_0208
    case 6:   // EUCJ_0208
    case 44:  // KSC_5601
    case 56:  // BIG_5
    case 57:  // GB_2312
    case 67:  // GBK
    case 68:  // CP943C
      return 2;
    default:
      return 1;
  }
}

// What a declared field must be to hold what the routine gives, as a
// refusal says it.
const char* need_of(field_kind kind) noexcept {
  switch (kind) {
    case field_kind::path:
      return "a text";
    case field_kind::blob:
      return "BLOB";
    case field_kind::integer:
      return "INTEGER, BIGINT or another whole number of 32 bits or more";
    case field_kind::name:
      return "CHAR or VARCHAR of 255 characters or more";
    case field_kind::letter:
      return "CHAR or VARCHAR";
    case field_kind::size:
      return "BIGINT";
    case field_kind::timestamp:
    case field_kind::timestamp_zoned:
      return "TIMESTAMP or TIMESTAMP WITH TIME ZONE";
  }
  return "";
}

// A declared field as the engine describes it.
struct declared {
  unsigned type;  // without the nullable bit
  int scale;
  unsigned length;
  unsigned charset;
};

bool accepts(field_kind kind, const declared& d) noexcept {
  // Scale is checked only for the exact numeric types. A NUMERIC stored as SQL_LONG with scale -2
  // is refused as an integer, while the decimal float types pass with any scale.
  const bool text = d.type == SQL_TEXT || d.type == SQL_VARYING;
  const bool whole = d.scale == 0;
  switch (kind) {
    case field_kind::path:
      return true;  // the engine converts any value to the text asked for
    case field_kind::blob:
      return d.type == SQL_BLOB;
    case field_kind::integer:
      return (whole && (d.type == SQL_LONG || d.type == SQL_INT64 || d.type == sql_int128)) ||
             d.type == sql_dec16 || d.type == sql_dec34;
    case field_kind::size:
      return (whole && (d.type == SQL_INT64 || d.type == sql_int128)) || d.type == sql_dec34;
    case field_kind::name:
      // Compares characters, not bytes: a UTF8 CHAR(255) (length 1020) passes, while a single-byte
      // CHAR(254) is refused.
      return text && d.length / bytes_per_char(d.charset) >= 255;
    case field_kind::letter:
      return text && d.length / bytes_per_char(d.charset) >= 1;
    case field_kind::timestamp:
    case field_kind::timestamp_zoned:
      return d.type == SQL_TIMESTAMP || d.type == sql_timestamp_tz;
  }
  return false;
}

// A refusal's text, built in place.
class text_buffer {
 public:
  text_buffer& operator<<(const char* text) noexcept {
    while (*text != '\0' && at_ + 1 < sizeof text_) text_[at_++] = *text++;
    text_[at_] = '\0';
    return *this;
  }
  text_buffer& operator<<(unsigned n) noexcept {
    // Digits come out lowest first and are appended in reverse: 605 stores '5','0','6' and appends
    // "605". Twelve bytes hold the at most 10 digits of a 32-bit unsigned, and the do loop writes
    // "0" for zero.
    char digits[12];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0 && at_ + 1 < sizeof text_) text_[at_++] = digits[--count];
    text_[at_] = '\0';
    return *this;
  }
  const char* get() const noexcept { return text_; }

 private:
  char text_[512] = {};
  std::size_t at_ = 0;
};

constexpr const char* see_declarations = " (see sql/udr/declare.sql)";

void set_format(status_type* status, fb::IMetadataBuilder* b, unsigned i, field_kind kind) {
  constexpr unsigned charset_none = 0;
  constexpr unsigned charset_ascii = 2;
  constexpr unsigned charset_utf8 = 4;
  // Starts from a NONE-charset VARYING, and each case overrides only what differs. A character set
  // is set only for text types.
  unsigned type = SQL_VARYING;
  unsigned charset = charset_none;
  unsigned length = 0;
  switch (kind) {
    case field_kind::path:
      length = path_bytes;
      break;
    case field_kind::name:
      charset = charset_utf8;
      length = name_bytes;
      break;
    case field_kind::letter:
      charset = charset_ascii;
      length = 1;
      break;
    case field_kind::blob:
      type = SQL_BLOB;
      length = 8;
      break;
    case field_kind::integer:
      type = SQL_LONG;
      length = 4;
      break;
    case field_kind::size:
      type = SQL_INT64;
      length = 8;
      break;
    case field_kind::timestamp:
      type = SQL_TIMESTAMP;
      length = 8;
      break;
    case field_kind::timestamp_zoned:
      type = sql_timestamp_tz;
      length = 12;
      break;
  }
  b->setType(status, i, type);
  check(status);
  // A blob keeps the sub-type it was declared with.
  if (kind != field_kind::blob) {
    b->setSubType(status, i, 0);
    check(status);
  }
  b->setScale(status, i, 0);
  check(status);
  if (type == SQL_VARYING) {
    b->setCharSet(status, i, charset);
    check(status);
  }
  b->setLength(status, i, length);
  check(status);
}

// One message: the declared fields checked, the format asked for, and the
// engine's layout of it compared with ours.
void fit_message(status_type* status, const char* routine, const char* side, std::span<const field> fields,
                 std::span<const slot> slots, std::span<const slot> zoned_slots,
                 fb::IMessageMetadata* declared_message, fb::IMetadataBuilder* builder) {
  bool zoned = false;
  for (unsigned i = 0; i < fields.size(); ++i) {
    declared d{};
    d.type = declared_message->getType(status, i) & ~1u;  // the low bit: nullable
    check(status);
    d.scale = declared_message->getScale(status, i);
    check(status);
    d.length = declared_message->getLength(status, i);
    check(status);
    d.charset = declared_message->getCharSet(status, i);
    check(status);
    // The refusal names the field by its 1-based position. For example, file_load with a non-BLOB
    // result gives "blobdepot_udr!file_load: output 1 (RESULT) must be BLOB (see
    // sql/udr/declare.sql)".
    if (!accepts(fields[i].kind, d)) {
      text_buffer refusal;
      refusal << "blobdepot_udr!" << routine << ": " << side << " " << (i + 1) << " (" << fields[i].name
              << ") must be " << need_of(fields[i].kind) << see_declarations;
      raise(status, refusal.get());
    }
    // A field declared WITH TIME ZONE gets the zoned format. Any such field switches the whole
    // side to zoned_slots, because the 12-byte value shifts every later offset by 4.
    const bool zone = d.type == sql_timestamp_tz;
    zoned = zoned || zone;
    set_format(status, builder, i, zone ? field_kind::timestamp_zoned : fields[i].kind);
  }
  if (zoned) slots = zoned_slots;
  // The built format is the one the engine will use. Comparing its offsets and null offsets with
  // the routine's slots catches an engine whose layout differs.
  held<fb::IMessageMetadata> built(builder->getMetadata(status));
  check(status);
  for (unsigned i = 0; i < slots.size(); ++i) {
    const unsigned offset = built->getOffset(status, i);
    check(status);
    const unsigned null_offset = built->getNullOffset(status, i);
    check(status);
    if (offset != slots[i].offset || null_offset != slots[i].null_offset) {
      raise(status, "blobdepot_udr: this engine lays messages out in a way the module does not know");
    }
  }
}

}  // namespace

void fit(status_type* status, const char* routine, const char* usage, std::span<const field> in_fields,
         std::span<const slot> in, std::span<const field> out_fields, std::span<const slot> out,
         std::span<const slot> out_zoned, fb::IRoutineMetadata* metadata, fb::IMetadataBuilder* in_builder,
         fb::IMetadataBuilder* out_builder) {
  held<fb::IMessageMetadata> declared_in(metadata->getInputMetadata(status));
  check(status);
  held<fb::IMessageMetadata> declared_out(metadata->getOutputMetadata(status));
  check(status);
  // Counts are compared first, so that fit_message() never asks a declared message for an index it
  // lacks. The refusal is the routine's name, then `usage`, then the pointer to the declarations.
  const unsigned inputs = declared_in->getCount(status);
  check(status);
  const unsigned outputs = declared_out->getCount(status);
  check(status);
  if (inputs != in_fields.size() || outputs != out_fields.size()) {
    text_buffer refusal;
    refusal << "blobdepot_udr!" << routine << " " << usage << see_declarations;
    raise(status, refusal.get());
  }
  // Inputs have no zoned variant, so `in` is passed for both layouts.
  fit_message(status, routine, "parameter", in_fields, in, in, declared_in.get(), in_builder);
  fit_message(status, routine, "output", out_fields, out, out_zoned, declared_out.get(), out_builder);
}

bool declares_zones(status_type* status, fb::IRoutineMetadata* metadata, std::span<const field> out_fields) noexcept {
  // Only fields of kind timestamp are looked at. It returns at the first one declared WITH TIME
  // ZONE.
  held<fb::IMessageMetadata> declared(metadata->getOutputMetadata(status));
  if (failed(status)) return false;
  for (unsigned i = 0; i < out_fields.size(); ++i) {
    if (out_fields[i].kind != field_kind::timestamp) continue;
    const unsigned type = declared->getType(status, i) & ~1u;
    if (failed(status)) return false;
    if (type == sql_timestamp_tz) return true;
  }
  return false;
}

bool is_null(const unsigned char* message, const slot& at) noexcept {
  // memcpy reads the 16-bit flag wherever it falls, and any nonzero value counts as NULL.
  short flag;
  std::memcpy(&flag, message + at.null_offset, sizeof flag);
  return flag != 0;
}

void set_null(unsigned char* message, const slot& at, bool null) noexcept {
  const short flag = null ? -1 : 0;
  std::memcpy(message + at.null_offset, &flag, sizeof flag);
}

void put_text(unsigned char* message, const slot& at, const char* text, std::size_t length) noexcept {
  // The value is a 16-bit length followed by the bytes. `length` must fit the slot's declared
  // capacity, for example name_bytes for a name field.
  const auto n = static_cast<unsigned short>(length);
  std::memcpy(message + at.offset, &n, sizeof n);
  std::memcpy(message + at.offset + sizeof n, text, n);
  set_null(message, at, false);
}

path_text path_of(const unsigned char* message, const slot& at) noexcept {
  // A NULL argument gives bytes == nullptr, which names_of() treats as no path. The returned bytes
  // point into the message and stay valid only as long as it does.
  if (is_null(message, at)) return {};
  unsigned short length;
  std::memcpy(&length, message + at.offset, sizeof length);
  return {reinterpret_cast<const char*>(message + at.offset + sizeof length), length};
}

int names_of(const path_text& text, bool keep_second, owned_names& names) noexcept {
  // Resetting first means a NULL path leaves `names` empty and unusable and returns 0, instead of
  // keeping an earlier decode.
  names = owned_names{};
  if (text.bytes == nullptr) return 0;
  return decode_names(text.bytes, text.length, keep_second, names);
}

}  // namespace blobdepot::udr
