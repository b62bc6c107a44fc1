/*
 * Runs the UDR engine's side in-process for module tests. It registers the module once per process
 * through its firebird_udr_plugin entry. It declares functions and procedures by running each
 * factory's setup and then newItem against fake metadata, builders and contexts. It then executes
 * them over messages laid out as the engine lays them out. Every fake object shares one
 * engine::state, which holds the armed failures, the count of live counted references, and the
 * shutdown and ping counters, while blobs live in the engine's map under 64-bit keys.
 */
#include "fake_engine.h"

#include <algorithm>
#include <cstring>

#include "support/library.h"

namespace fake_udr {

// Field builders for message formats: a blob field is 8 bytes, the two 32-bit words of its id, and
// the numeric ones carry their byte width as length.
field varchar(unsigned length, unsigned charset) { return {SQL_VARYING, 0, length, charset, 0}; }
field chars(unsigned length, unsigned charset) { return {SQL_TEXT, 0, length, charset, 0}; }
field integer() { return {SQL_LONG, 0, 4, 0, 0}; }
field bigint() { return {SQL_INT64, 0, 8, 0, 0}; }
field timestamp() { return {SQL_TIMESTAMP, 0, 8, 0, 0}; }
field blob(int sub_type) { return {SQL_BLOB, sub_type, 8, 0, 0}; }
field boolean() { return {SQL_BOOLEAN, 0, 1, 0, 0}; }

// Values as raw bytes: number() keeps the eight bytes of n in memory order and truth() a single 1
// or 0 byte, which put() copies straight into an int64 or boolean field.
value number(int64_t n) { return {false, std::string(reinterpret_cast<const char*>(&n), sizeof n), {}}; }
value truth(bool b) { return {false, std::string(1, b ? '\1' : '\0'), {}}; }

namespace {

// Alignment of a field's data within a message; types not listed, such as SQL_LONG and SQL_BLOB,
// align to 4.
unsigned alignment(unsigned type) {
  switch (type) {
    case SQL_VARYING: return 2;
    case SQL_TEXT: return 1;
    case SQL_SHORT: return 2;
    case SQL_INT64: return 8;
    case SQL_BOOLEAN: return 1;
    default: return 4;  // SQL_LONG, SQL_BLOB (two 32-bit words)
  }
}

// Bytes a field's data takes: a varying adds its 2-byte length word before the text, so
// varchar(10) takes 12.
unsigned size_of(const field& f) {
  switch (f.type) {
    case SQL_VARYING: return f.length + 2;
    case SQL_BLOB: return 8;
    default: return f.length;
  }
}

// Rounds `at` up to a multiple of `to`: align(13, 4) is 16 and align(12, 4) stays 12.
unsigned align(unsigned at, unsigned to) { return (at + to - 1) / to * to; }

// The blob map key, with the high word in bits 63..32 and the low word below; the cast through
// uint32_t keeps a negative high word from spreading its sign over the low half.
uint64_t key(ISC_QUAD id) { return (uint64_t(uint32_t(id.gds_quad_high)) << 32) | id.gds_quad_low; }

// Fills the status with a single isc_random error whose string argument is `text`.
void set_error(status_type* status, const char* text) {
  const intptr_t codes[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text), isc_arg_end};
  status->setErrors(codes);
}

}  // namespace

// Places each field's data at its alignment and its 2-byte null flag after it, aligned to 2. For
// varchar(10) then integer: data at 0 (12 bytes), null at 12, the integer moved from 14 to 16, its
// null at 20, length 22.
placed lay_out(const fields& f) {
  placed p;
  unsigned at = 0;
  for (const field& x : f) {
    at = align(at, alignment(x.type));
    p.offset.push_back(at);
    at += size_of(x);
    at = align(at, 2);
    p.null_offset.push_back(at);
    at += 2;
  }
  p.length = at;
  return p;
}

// Room past the end, so that a module that writes too far spoils no other
// memory.
constexpr unsigned slack = 8;

// The buffer is the laid-out length plus `slack` bytes, all set to `fill`.
message::message(const fields& f, unsigned char fill)
    : fields_(f), at_(lay_out(fields_)), bytes_(at_.length + slack, fill) {}

void message::fill(unsigned char byte) { std::fill(bytes_.begin(), bytes_.end(), byte); }

// Writes the null flag first (-1 for null, 0 otherwise), then the data unless null: 8 bytes of id
// for a blob, the value's bytes cut to the field length for int64 and boolean, and for every other
// type a 2-byte length followed by the text.
void message::put(unsigned i, const value& v) {
  const short null = v.null ? -1 : 0;
  std::memcpy(&bytes_[at_.null_offset[i]], &null, 2);
  if (v.null) return;
  if (fields_[i].type == SQL_BLOB) {
    std::memcpy(&bytes_[at_.offset[i]], &v.blob_id, 8);
  } else if (fields_[i].type == SQL_INT64 || fields_[i].type == SQL_BOOLEAN) {
    // number() and truth() carry the value's own bytes.
    std::memcpy(&bytes_[at_.offset[i]], v.text.data(), std::min<std::size_t>(v.text.size(), fields_[i].length));
  } else {
    const auto length = static_cast<unsigned short>(v.text.size());
    std::memcpy(&bytes_[at_.offset[i]], &length, 2);
    std::memcpy(&bytes_[at_.offset[i] + 2], v.text.data(), length);
  }
}

// Any nonzero flag counts as null, so a flag still holding fill bytes reads as null.
bool message::is_null(unsigned i) const {
  short flag;
  std::memcpy(&flag, &bytes_[at_.null_offset[i]], 2);
  return flag != 0;
}

// Reads the length word at the field's offset and that many bytes after it; the stored length is
// not checked against the field's declared length.
std::string message::varying(unsigned i) const {
  const auto length = get<unsigned short>(i);
  return std::string(reinterpret_cast<const char*>(&bytes_[at_.offset[i] + 2]), length);
}

// ---- the interfaces ---------------------------------------------------------

struct engine::state {
  // Every fake object made for this engine refers to this state rather than to the engine.
  engine& owner;
  std::map<call, int> failing;  // call -> calls left before the failing one
  // Live references of counted objects (attachments, transactions, blobs): raised on creation and
  // on addRef, lowered on release, so a test can see whether the module released all it took.
  int references = 0;
  bool down = false;  // shutting down: every blob read fails, reporting RESULT_OK
  // Blob reads answered since the shutdown began; after 1000 of them getSegment answers
  // RESULT_NO_DATA, so a module that keeps reading still comes to an end.
  int reads_while_down = 0;
  // Count of ping calls, whether they failed or not.
  int pings = 0;

  explicit state(engine& e) : owner(e) {}

  // True when this call is to fail (and sets the error).
  bool fails(call c, status_type* status) {
    // Counts the armed number down: with 3 armed, the first two calls pass (3 to 2, 2 to 1) and
    // the third fails and disarms; an armed 1, 0 or less fails the very next call. A call that is
    // not armed never fails.
    auto it = failing.find(c);
    if (it == failing.end()) return false;
    if (--it->second > 0) return false;
    failing.erase(it);
    set_error(status, "fake engine: the call failed");
    return true;
  }
};

namespace {

// A status that keeps the error vector and its own copies of the strings, so what the module or
// the fake raised can be read back as text; dispose does nothing, since each call keeps it on its
// stack.
class fake_status final : public fb::IStatusImpl<fake_status, status_type> {
 public:
  void dispose() override {}
  void init() override {
    errors_.clear();
    strings_.clear();
  }
  unsigned getState() const override { return errors_.empty() ? 0 : STATE_ERRORS; }
  void setErrors2(unsigned length, const intptr_t* value) override {
    init();
    for (unsigned i = 0; i < length; ++i) errors_.push_back(value[i]);
    keep_strings();
  }
  void setWarnings2(unsigned, const intptr_t*) override {}
  // Counts the entries before isc_arg_end, two per argument and three for a cstring: {gds,
  // isc_random, string, text, end} gives 4.
  void setErrors(const intptr_t* value) override {
    unsigned n = 0;
    while (value[n] != isc_arg_end) n += units_of(value[n]);
    setErrors2(n, value);
  }
  void setWarnings(const intptr_t*) override {}
  const intptr_t* getErrors() const override {
    // With no error the answer is a vector whose code is 0, never null.
    static const intptr_t none[] = {isc_arg_gds, 0, isc_arg_end};
    return errors_.empty() ? none : errors_.data();
  }
  const intptr_t* getWarnings() const override { return getErrors(); }
  fb::IStatus* clone() const override { return nullptr; }

  // The error as text: the first string argument, or for an I/O error
  // `I/O error during "op" operation for file "path": <the system's message>`.
  std::string text() const {
    // An I/O error takes the operation and the file from the first two strings, and appends the
    // system's message for each isc_arg_unix code after them.
    if (errors_.size() > 2 && errors_[1] == isc_io_error) {
      std::string out = "I/O error during \"" + strings_.at(0) + "\" operation for file \"" + strings_.at(1) + "\"";
      for (std::size_t i = 2; i < errors_.size(); i += units_of(errors_[i])) {
        if (errors_[i] == isc_arg_unix) out += ": " + std::string(std::strerror(static_cast<int>(errors_[i + 1])));
      }
      return out;
    }
    // Otherwise the first copied string; an error with no string gives a fixed text, and no error
    // gives an empty string.
    for (const std::string& s : strings_) return s;
    return errors_.empty() ? std::string() : "error without text";
  }

 private:
  static unsigned units_of(intptr_t kind) { return kind == isc_arg_cstring ? 3 : 2; }
  // Copies the strings, as the engine does: the module's may be gone after
  // the call.
  void keep_strings() {
    // Walks the vector argument by argument; an isc_arg_cstring carries its length before its
    // pointer, so its text is cut at that length rather than at a zero. isc_arg_end is appended
    // only after the walk.
    for (std::size_t i = 0; i + 1 < errors_.size(); i += units_of(errors_[i])) {
      if (errors_[i] == isc_arg_string) {
        strings_.emplace_back(reinterpret_cast<const char*>(errors_[i + 1]));
      } else if (errors_[i] == isc_arg_cstring) {
        strings_.emplace_back(reinterpret_cast<const char*>(errors_[i + 2]), static_cast<std::size_t>(errors_[i + 1]));
      }
    }
    errors_.push_back(isc_arg_end);
  }
  std::vector<intptr_t> errors_;
  std::vector<std::string> strings_;
};

// Reference counted as the engine's objects are: gone at the last release.
template <typename Impl>
class shared : public Impl {
 public:
  // Starts with one reference, the creator's; the release that reaches zero deletes the object and
  // returns 0, and every other release returns 1.
  void addRef() override { ++refs_; }
  int release() override {
    if (--refs_ == 0) {
      delete this;
      return 0;
    }
    return 1;
  }

 private:
  int refs_ = 1;
};

// Counts itself among the module's live references until released.
template <typename Impl>
class counted : public shared<Impl> {
 public:
  // Raises the engine's live count along with its own; release lowers the engine's count before a
  // possible delete, so a delete by release leaves the count exact.
  explicit counted(engine::state& s) : state_(s) { ++state_.references; }
  void addRef() override {
    ++state_.references;
    shared<Impl>::addRef();
  }
  int release() override {
    --state_.references;
    return shared<Impl>::release();
  }

 protected:
  engine::state& state_;
};

class fake_metadata;

// Collects the changes setup makes to a format. Only the per-field setters work, and an index past
// the fields sets an error instead of growing the list.
class fake_builder final : public shared<fb::IMetadataBuilderImpl<fake_builder, status_type>> {
 public:
  fake_builder(engine::state& s, fields f) : state_(s), fields_(std::move(f)) {}
  bool check(status_type* status, unsigned i) {
    if (i < fields_.size()) return true;
    set_error(status, "fake engine: no such field");
    return false;
  }
  void setType(status_type* st, unsigned i, unsigned type) override {
    if (check(st, i)) fields_[i].type = type;
  }
  void setSubType(status_type* st, unsigned i, int sub) override {
    if (check(st, i)) fields_[i].sub_type = sub;
  }
  void setLength(status_type* st, unsigned i, unsigned length) override {
    if (check(st, i)) fields_[i].length = length;
  }
  void setCharSet(status_type* st, unsigned i, unsigned cs) override {
    if (check(st, i)) fields_[i].charset = cs;
  }
  void setScale(status_type* st, unsigned i, int scale) override {
    if (check(st, i)) fields_[i].scale = scale;
  }
  void truncate(status_type* st, unsigned) override { set_error(st, "fake engine: not supported"); }
  void moveNameToIndex(status_type* st, const char*, unsigned) override { set_error(st, "fake engine: not supported"); }
  void remove(status_type* st, unsigned) override { set_error(st, "fake engine: not supported"); }
  // Fields cannot be added, so the list keeps the length it was given.
  unsigned addField(status_type* st) override {
    set_error(st, "fake engine: not supported");
    return 0;
  }
  fb::IMessageMetadata* getMetadata(status_type* status) override;
  // The format as setup left it, which declare_in takes as the routine's message format.
  const fields& get() const { return fields_; }

 private:
  engine::state& state_;
  fields fields_;
};

// Metadata over its own copy of the fields and their layout, so its offsets and message length
// match what `message` builds for the same fields.
class fake_metadata final : public shared<fb::IMessageMetadataImpl<fake_metadata, status_type>> {
 public:
  fake_metadata(engine::state& s, fields f) : state_(s), fields_(std::move(f)), placed_(lay_out(fields_)) {}
  const field* at(status_type* status, unsigned i) {
    if (i < fields_.size()) return &fields_[i];
    set_error(status, "fake engine: no such field");
    return nullptr;
  }
  unsigned getCount(status_type*) override { return static_cast<unsigned>(fields_.size()); }
  // Every field answers the same name and alias.
  const char* getField(status_type*, unsigned) override { return "F"; }
  const char* getRelation(status_type*, unsigned) override { return ""; }
  const char* getOwner(status_type*, unsigned) override { return ""; }
  const char* getAlias(status_type*, unsigned) override { return "F"; }
  unsigned getType(status_type* st, unsigned i) override { return at(st, i) ? fields_[i].type : 0; }
  FB_BOOLEAN isNullable(status_type*, unsigned) override { return FB_TRUE; }
  int getSubType(status_type* st, unsigned i) override { return at(st, i) ? fields_[i].sub_type : 0; }
  unsigned getLength(status_type* st, unsigned i) override { return at(st, i) ? fields_[i].length : 0; }
  int getScale(status_type* st, unsigned i) override { return at(st, i) ? fields_[i].scale : 0; }
  unsigned getCharSet(status_type* st, unsigned i) override { return at(st, i) ? fields_[i].charset : 0; }
  // A failed call answers 0, as the engine's does.
  unsigned getOffset(status_type* st, unsigned i) override {
    if (state_.fails(call::offset, st)) return 0;
    return at(st, i) ? placed_.offset[i] : 0;
  }
  unsigned getNullOffset(status_type* st, unsigned i) override { return at(st, i) ? placed_.null_offset[i] : 0; }
  // A new builder over a copy of these fields, holding one reference for the caller; an armed
  // failure answers null.
  fb::IMetadataBuilder* getBuilder(status_type* status) override {
    if (state_.fails(call::builder, status)) return nullptr;
    return new fake_builder(state_, fields_);
  }
  unsigned getMessageLength(status_type*) override { return placed_.length; }

 private:
  engine::state& state_;
  fields fields_;
  placed placed_;
};

// New metadata over the builder's current fields, with one reference for the caller.
fb::IMessageMetadata* fake_builder::getMetadata(status_type*) { return new fake_metadata(state_, fields_); }

// Routine metadata for one declared name, which also answers as the entry point; each request for
// a format creates a new metadata object.
class fake_routine final : public fb::IRoutineMetadataImpl<fake_routine, status_type> {
 public:
  fake_routine(engine::state& s, std::string name, fields in, fields out)
      : state_(s), name_(std::move(name)), in_(std::move(in)), out_(std::move(out)) {}
  const char* getPackage(status_type*) const override { return nullptr; }
  const char* getName(status_type*) const override { return name_.c_str(); }
  const char* getEntryPoint(status_type*) const override { return name_.c_str(); }
  const char* getBody(status_type*) const override { return nullptr; }
  // Only the input format can be made to fail; the output format is always made.
  fb::IMessageMetadata* getInputMetadata(status_type* status) const override {
    if (state_.fails(call::input_metadata, status)) return nullptr;
    return new fake_metadata(state_, in_);
  }
  fb::IMessageMetadata* getOutputMetadata(status_type*) const override { return new fake_metadata(state_, out_); }
  fb::IMessageMetadata* getTriggerMetadata(status_type*) const override { return nullptr; }
  const char* getTriggerTable(status_type*) const override { return nullptr; }
  unsigned getTriggerType(status_type*) const override { return 0; }

 private:
  engine::state& state_;
  std::string name_;
  fields in_, out_;
};

// A blob opened for reading or writing over a stored_blob in the engine's map: reading walks a
// segment index and an offset, and writing appends segments.
class fake_blob final : public counted<fb::IBlobImpl<fake_blob, status_type>> {
 public:
  fake_blob(engine::state& s, stored_blob& b, bool writing) : counted(s), blob_(b), writing_(writing) {}
  // isc_info_blob_total_length (6) only, as the engine answers it.
  void getInfo(status_type* st, unsigned count, const unsigned char* items, unsigned room, unsigned char* out) override {
    if (state_.fails(call::blob_info, st)) return;
    // Only a request for the single item 6, with at least 8 bytes of room, is answered.
    if (count != 1 || items[0] != 6 || room < 8) return set_error(st, "fake engine: not supported");
    std::uint32_t total = 0;
    for (const std::string& s : blob_.segments) total += static_cast<std::uint32_t>(s.size());
    // The answer: item 6, a two-byte little-endian length of 4, the total in four little-endian
    // bytes, then a closing byte 1. A total of 300 gives 6 4 0 44 1 0 0 1.
    const unsigned char answer[] = {6, 4, 0, static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8),
                                    static_cast<unsigned char>(total >> 16), static_cast<unsigned char>(total >> 24), 1};
    std::memcpy(out, answer, sizeof answer);
  }
  int getSegment(status_type* status, unsigned room, void* buffer, unsigned* length) override {
    // Reading a blob opened for writing reports RESULT_ERROR without setting any error.
    if (writing_ || state_.fails(call::get_segment, status)) return fb::IStatus::RESULT_ERROR;
    // Once shut down by an armed shutdown call, every read sets the shutdown error yet reports
    // RESULT_OK with no length written, until the 1001st such read answers RESULT_NO_DATA; the
    // state lasts until fail() is called again.
    if (state_.down || state_.fails(call::shutdown, status)) {
      state_.down = true;
      status->init();
      set_error(status, "fake engine: connection shutdown");
      return ++state_.reads_while_down > 1000 ? fb::IStatus::RESULT_NO_DATA : fb::IStatus::RESULT_OK;
    }
    // Past the last segment: RESULT_NO_DATA, with the length left untouched.
    if (segment_ == blob_.segments.size()) return fb::IStatus::RESULT_NO_DATA;
    const std::string& s = blob_.segments[segment_];
    const std::size_t n = std::min<std::size_t>(room, s.size() - offset_);
    std::memcpy(buffer, s.data() + offset_, n);
    *length = static_cast<unsigned>(n);
    offset_ += n;
    // A segment longer than the room comes in parts: with room 4, "abcdef" gives 4 bytes with
    // RESULT_SEGMENT, then 2 bytes with RESULT_OK.
    if (offset_ < s.size()) return fb::IStatus::RESULT_SEGMENT;
    ++segment_;
    offset_ = 0;
    return fb::IStatus::RESULT_OK;
  }
  void putSegment(status_type* status, unsigned length, const void* buffer) override {
    // A blob opened for reading ignores writes without an error.
    if (!writing_ || state_.fails(call::put_segment, status)) return;
    // A length that a 16-bit segment length cannot hold is refused.
    if (length > 65535) {
      set_error(status, "fake engine: segment too long");
      return;
    }
    blob_.segments.emplace_back(static_cast<const char*>(buffer), length);
  }
  // Both cancel and a successful close drop the creator's reference; a failed close keeps the blob
  // and its reference.
  void cancel(status_type*) override {
    blob_.cancelled = true;
    release();
  }
  void close(status_type* status) override {
    if (state_.fails(call::close_blob, status)) return;
    blob_.closed = true;
    release();  // a closed blob is released, as the engine does
  }
  int seek(status_type* st, int, int) override {
    set_error(st, "fake engine: not supported");
    return 0;
  }
  // A blob opened for writing that goes without a close is marked cancelled.
  ~fake_blob() {
    if (writing_ && !blob_.closed) blob_.cancelled = true;
  }

 private:
  stored_blob& blob_;
  bool writing_;
  std::size_t segment_ = 0, offset_ = 0;
};

#define FAKE_UNSUPPORTED(st) set_error(st, "fake engine: not supported")

// A transaction that serves only as the handle createBlob requires and as a counted reference;
// every operation on it fails as unsupported.
class fake_transaction final : public counted<fb::ITransactionImpl<fake_transaction, status_type>> {
 public:
  using counted::counted;
  void getInfo(status_type* st, unsigned, const unsigned char*, unsigned, unsigned char*) override { FAKE_UNSUPPORTED(st); }
  void prepare(status_type* st, unsigned, const unsigned char*) override { FAKE_UNSUPPORTED(st); }
  void commit(status_type* st) override { FAKE_UNSUPPORTED(st); }
  void commitRetaining(status_type* st) override { FAKE_UNSUPPORTED(st); }
  void rollback(status_type* st) override { FAKE_UNSUPPORTED(st); }
  void rollbackRetaining(status_type* st) override { FAKE_UNSUPPORTED(st); }
  void disconnect(status_type* st) override { FAKE_UNSUPPORTED(st); }
  fb::ITransaction* join(status_type* st, fb::ITransaction*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::ITransaction* validate(status_type* st, fb::IAttachment*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::ITransaction* enterDtc(status_type* st) override { FAKE_UNSUPPORTED(st); return nullptr; }
};

// Hands out blobs over the engine's map; every other attachment operation fails as unsupported.
class fake_attachment final : public counted<fb::IAttachmentImpl<fake_attachment, status_type>> {
 public:
  fake_attachment(engine::state& s, std::map<uint64_t, stored_blob>& blobs) : counted(s), blobs_(blobs) {}
  fb::IBlob* createBlob(status_type* status, fb::ITransaction* tra, ISC_QUAD* id, unsigned, const unsigned char*) override {
    if (state_.fails(call::create_blob, status)) return nullptr;
    if (tra == nullptr) {
      set_error(status, "fake engine: a blob needs the caller's transaction");
      return nullptr;
    }
    // Keys run upward from 1000 in creation order, and forget_blobs_after removes only the highest
    // ones, so size + 1000 is the next free key. The first blob gets high word 0 and low word
    // 1000.
    const uint64_t k = blobs_.size() + 1000;
    id->gds_quad_high = static_cast<ISC_LONG>(k >> 32);
    id->gds_quad_low = static_cast<ISC_ULONG>(k);
    // The new blob starts with the one reference handed to the module.
    return new fake_blob(state_, blobs_[k], true);
  }
  fb::IBlob* openBlob(status_type* status, fb::ITransaction*, ISC_QUAD* id, unsigned, const unsigned char*) override {
    if (state_.fails(call::open_blob, status)) return nullptr;
    // An unknown id fails with an error; a blob still being written can be opened and read as it
    // stands.
    auto it = blobs_.find(key(*id));
    if (it == blobs_.end()) {
      set_error(status, "fake engine: no such blob");
      return nullptr;
    }
    return new fake_blob(state_, it->second, false);
  }
  void getInfo(status_type* st, unsigned, const unsigned char*, unsigned, unsigned char*) override { FAKE_UNSUPPORTED(st); }
  fb::ITransaction* startTransaction(status_type* st, unsigned, const unsigned char*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::ITransaction* reconnectTransaction(status_type* st, unsigned, const unsigned char*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::IRequest* compileRequest(status_type* st, unsigned, const unsigned char*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  void transactRequest(status_type* st, fb::ITransaction*, unsigned, const unsigned char*, unsigned, const unsigned char*,
                       unsigned, unsigned char*) override { FAKE_UNSUPPORTED(st); }
  int getSlice(status_type* st, fb::ITransaction*, ISC_QUAD*, unsigned, const unsigned char*, unsigned,
               const unsigned char*, int, unsigned char*) override { FAKE_UNSUPPORTED(st); return 0; }
  void putSlice(status_type* st, fb::ITransaction*, ISC_QUAD*, unsigned, const unsigned char*, unsigned,
                const unsigned char*, int, unsigned char*) override { FAKE_UNSUPPORTED(st); }
  void executeDyn(status_type* st, fb::ITransaction*, unsigned, const unsigned char*) override { FAKE_UNSUPPORTED(st); }
  fb::IStatement* prepare(status_type* st, fb::ITransaction*, unsigned, const char*, unsigned, unsigned) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::ITransaction* execute(status_type* st, fb::ITransaction*, unsigned, const char*, unsigned, fb::IMessageMetadata*,
                            void*, fb::IMessageMetadata*, void*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::IResultSet* openCursor(status_type* st, fb::ITransaction*, unsigned, const char*, unsigned, fb::IMessageMetadata*,
                             void*, fb::IMessageMetadata*, const char*, unsigned) override { FAKE_UNSUPPORTED(st); return nullptr; }
  fb::IEvents* queEvents(status_type* st, fb::IEventCallback*, unsigned, const unsigned char*) override { FAKE_UNSUPPORTED(st); return nullptr; }
  void cancelOperation(status_type* st, int) override { FAKE_UNSUPPORTED(st); }
  // Every ping is counted: the module asks while it waits.
  void ping(status_type* st) override {
    // Counted before the armed check, so a failed ping still counts; the failure only sets the
    // status.
    ++state_.pings;
    state_.fails(call::ping, st);
  }
  void detach(status_type* st) override { FAKE_UNSUPPORTED(st); }
  void dropDatabase(status_type* st) override { FAKE_UNSUPPORTED(st); }

 private:
  std::map<uint64_t, stored_blob>& blobs_;
};

// The context passed to setup, newItem and every call; each getAttachment and getTransaction
// creates a new counted object for the module to release.
class fake_context final : public fb::IExternalContextImpl<fake_context, status_type> {
 public:
  fake_context(engine::state& s, std::map<uint64_t, stored_blob>& blobs) : state_(s), blobs_(blobs) {}
  fb::IMaster* getMaster() override { return nullptr; }
  fb::IExternalEngine* getEngine(status_type*) override { return nullptr; }
  fb::IAttachment* getAttachment(status_type* status) override {
    if (state_.fails(call::get_attachment, status)) return nullptr;
    return new fake_attachment(state_, blobs_);
  }
  fb::ITransaction* getTransaction(status_type* status) override {
    if (state_.fails(call::get_transaction, status)) return nullptr;
    return new fake_transaction(state_);
  }
  const char* getUserName() override { return "SYSDBA"; }
  const char* getDatabaseName() override { return "fake.fdb"; }
  const char* getClientCharSet() override { return "UTF8"; }
  int obtainInfoCode() override { return 0; }
  void* getInfo(int) override { return nullptr; }
  void* setInfo(int, void*) override { return nullptr; }

 private:
  engine::state& state_;
  std::map<uint64_t, stored_blob>& blobs_;
};

// Records what the module registers: every name in order, triggers included, and the factories by
// name, where a repeated name replaces the earlier factory in its map.
class fake_plugin final : public fb::IUdrPluginImpl<fake_plugin, status_type> {
 public:
  std::map<std::string, fb::IUdrFunctionFactory*> functions;
  std::map<std::string, fb::IUdrProcedureFactory*> procedures;
  std::vector<std::string> names;
  fb::IMaster* getMaster() override { return nullptr; }
  void registerFunction(status_type*, const char* name, fb::IUdrFunctionFactory* factory) override {
    names.emplace_back(name);
    functions[name] = factory;
  }
  void registerProcedure(status_type*, const char* name, fb::IUdrProcedureFactory* factory) override {
    names.emplace_back(name);
    procedures[name] = factory;
  }
  void registerTrigger(status_type*, const char* name, fb::IUdrTriggerFactory*) override { names.emplace_back(name); }
};

// Outlives every engine: the module keeps a pointer to it.
FB_BOOLEAN their_unload_flag = FB_FALSE;

// The module's registrations: the engine registers a module once per
// process, and so does the fake.
struct registration {
  // Set by the first attempt, whether it succeeded or not, so a failed load is not retried in this
  // process.
  bool done = false;
  std::string error;  // empty when registered
  // True when the entry returned a pointer to the module's own flag and that flag was FB_FALSE.
  bool flag_given = false;
  fake_plugin plugin;
};

// A function-local static, so every engine in the process sees the same registration.
registration& module() {
  static registration r;
  return r;
}

void register_module(entry_point entry, const std::string& load_error) {
  registration& r = module();
  if (r.done) return;
  r.done = true;
  // A null entry records the loader's error, or a fixed text when the loader gave none.
  if (entry == nullptr) {
    r.error = load_error.empty() ? "the module lacks firebird_udr_plugin" : load_error;
    return;
  }
  fake_status raw;
  status_type status(&raw);
  // The module receives the engine's unload flag and the plugin to register into; its
  // registrations land in the plugin's names and maps.
  FB_BOOLEAN* ours = entry(&status, &their_unload_flag, &r.plugin);
  r.flag_given = ours != nullptr && *ours == FB_FALSE;
  if (raw.getState() != 0) r.error = "registration failed: " + raw.text();
}

// setup, then newItem in the format setup asked for, for a function or a
// procedure alike.
template <typename Declared, typename Factory>
Declared declare_in(engine::state& st, std::map<uint64_t, stored_blob>& blobs,
                    const std::map<std::string, Factory*>& factories, const std::string& name, const fields& in,
                    const fields& out) {
  // An unknown name gives a refusal and no item.
  Declared d;
  auto it = factories.find(name);
  if (it == factories.end()) {
    d.refusal = "no such entry point";
    return d;
  }
  // The routine, the builders and the context live only for this declaration.
  fake_routine routine(st, name, in, out);
  fake_builder in_builder(st, in), out_builder(st, out);
  fake_context context(st, blobs);
  fake_status raw;
  status_type status(&raw);
  // setup may change the builders' formats; an error in the status refuses the declaration, and
  // newItem is then not called.
  it->second->setup(&status, &context, &routine, &in_builder, &out_builder);
  if (raw.getState() != 0) {
    d.refusal = raw.text();
    return d;
  }
  d.in = in_builder.get();
  d.out = out_builder.get();
  // The engine hands newItem the routine in the format setup asked for.
  fake_routine built(st, name, d.in, d.out);
  fake_status item_raw;
  status_type item_status(&item_raw);
  // The item may be null; any error newItem raised is kept as text beside it.
  d.item = it->second->newItem(&item_status, &context, &built);
  d.item_error = item_raw.text();
  return d;
}

}  // namespace

// Loads the module only when no engine has registered one yet; later engines copy the stored
// outcome even when given another path.
engine::engine(const std::string& module_path) : state_(std::make_unique<state>(*this)) {
  if (!module().done) {
    std::string load_error;
    void* entry = support::module_symbol(module_path, "firebird_udr_plugin", load_error);
    register_module(reinterpret_cast<entry_point>(entry), load_error);
  }
  error = module().error;
  unload_flag_given = module().flag_given;
  registered = module().plugin.names;
}

// The linked entry is used only when no module is registered yet.
engine::engine(entry_point linked) : state_(std::make_unique<state>(*this)) {
  register_module(linked, "");
  error = module().error;
  unload_flag_given = module().flag_given;
  registered = module().plugin.names;
}

engine::~engine() = default;

// Both kinds of declaration search the factories the module registered, shared by every engine,
// but use this engine's state and blobs.
engine::function engine::declare(const std::string& name, const fields& in, const fields& out) {
  return declare_in<function>(*state_, blobs_, module().plugin.functions, name, in, out);
}

engine::procedure engine::declare_procedure(const std::string& name, const fields& in, const fields& out) {
  return declare_in<procedure>(*state_, blobs_, module().plugin.procedures, name, in, out);
}

// Nulls the item after disposing of it, so a second dispose does nothing.
void engine::dispose(function& f) {
  if (f.item != nullptr) f.item->dispose();
  f.item = nullptr;
}

void engine::dispose(procedure& p) {
  if (p.item != nullptr) p.item->dispose();
  p.item = nullptr;
}

// The output starts filled with 0xA5, so a result the module never writes reads as null through
// its nonzero flag. Arguments fill the input fields in order, and extra arguments are dropped.
// Only the first output field is read back, as a blob id or as a 32-bit integer.
engine::result engine::execute(function& f, const std::vector<value>& args) {
  message in(f.in), out(f.out, 0xA5);
  for (std::size_t i = 0; i < f.in.size() && i < args.size(); ++i) in.put(static_cast<unsigned>(i), args[i]);
  fake_context context(*state_, blobs_);
  fake_status raw;
  status_type status(&raw);
  f.item->execute(&status, &context, in.data(), out.data());
  result r;
  r.raised = raw.text();
  r.null = out.is_null(0);
  if (f.out[0].type == SQL_BLOB) {
    r.blob_id = out.get<ISC_QUAD>(0);
  } else {
    r.integer = out.get<int32_t>(0);
  }
  return r;
}

// Runs the procedure's open over the caller's messages; the rows returned, possibly null, go to
// the caller, and `raised` gets the error text or an empty string.
fb::IExternalResultSet* engine::open(procedure& p, message& in, message& out, std::string& raised) {
  fake_context context(*state_, blobs_);
  fake_status raw;
  status_type status(&raw);
  fb::IExternalResultSet* rows = p.item->open(&status, &context, in.data(), out.data());
  raised = raw.text();
  return rows;
}

// True while fetch reports a row; `raised` gets this fetch's error text.
bool engine::fetch(fb::IExternalResultSet* rows, std::string& raised) {
  fake_status raw;
  status_type status(&raw);
  const bool got = rows->fetch(&status) != FB_FALSE;
  raised = raw.text();
  return got;
}

// Stores a finished blob, marked closed, under the next free key and returns its id.
ISC_QUAD engine::make_blob(const std::vector<std::string>& segments) {
  const uint64_t k = blobs_.size() + 1000;
  blobs_[k].segments = segments;
  blobs_[k].closed = true;
  ISC_QUAD id;
  id.gds_quad_high = static_cast<ISC_LONG>(k >> 32);
  id.gds_quad_low = static_cast<ISC_ULONG>(k);
  return id;
}

// Null for an id that no blob was stored under.
const stored_blob* engine::find_blob(ISC_QUAD id) const {
  auto it = blobs_.find(key(id));
  return it == blobs_.end() ? nullptr : &it->second;
}

// All the segments joined; empty for an unknown id.
std::string engine::content(ISC_QUAD id) const {
  std::string all;
  if (const stored_blob* b = find_blob(id)) {
    for (const std::string& s : b->segments) all += s;
  }
  return all;
}

// Drops the blobs made after the first `count`, highest keys first, so their keys are handed out
// again.
void engine::forget_blobs_after(std::size_t count) {
  while (blobs_.size() > count) blobs_.erase(std::prev(blobs_.end()));
}

// Arms `c` to fail on its nth call from now, replacing any earlier count for it, and ends a
// shutdown so that reads work again.
void engine::fail(call c, int nth) {
  state_->failing[c] = nth;
  state_->down = false;
  state_->reads_while_down = 0;
}

// Counted objects created or addRef'd and not yet released.
int engine::live_references() const { return state_->references; }

int engine::pings() const { return state_->pings; }

}  // namespace fake_udr
