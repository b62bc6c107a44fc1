// A small stand-in for Firebird's UDR engine: it loads the built module as
// the engine does (or takes the entry point of a module linked into the
// test), takes its registrations, and drives its functions and procedures
// through the same interface tables (setup, newItem, execute; open, fetch),
// with blobs held in memory. Every reference the module takes is counted,
// and any engine call can be made to fail, to show what the module does
// then.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fake_udr {

namespace fb = Firebird;
using status_type = fb::CheckStatusWrapper;

// One field of a message, as declared or as a builder leaves it.
struct field {
  unsigned type;  // SQL_VARYING, SQL_TEXT, SQL_LONG, SQL_BLOB, ...
  int sub_type = 0;
  unsigned length = 0;
  unsigned charset = 0;
  int scale = 0;
  bool operator==(const field&) const = default;
};
using fields = std::vector<field>;

field varchar(unsigned length, unsigned charset = 0);
field chars(unsigned length, unsigned charset = 0);  // CHAR(length)
field integer();
field bigint();
field timestamp();
field blob(int sub_type = 0);
field boolean();

// Offsets as the engine lays a message out: each value aligned to its
// type, its null flag (a 16-bit short) after it.
struct placed {
  std::vector<unsigned> offset, null_offset;
  unsigned length = 0;
};
placed lay_out(const fields& f);

// One value of a call: a path's bytes or a blob's id, or NULL.
struct value {
  bool null = true;
  std::string text;     // path: the bytes
  ISC_QUAD blob_id{};   // blob
};

// A BIGINT or a BOOLEAN argument.
value number(int64_t n);
value truth(bool b);

// A message laid out for its fields, as the engine hands it to a routine:
// values put in and read back by their index.
class message {
 public:
  explicit message(const fields& f, unsigned char fill = 0);
  unsigned char* data() { return bytes_.data(); }
  void fill(unsigned char byte);
  void put(unsigned i, const value& v);  // VARCHAR text or BLOB id, by the field's type
  bool is_null(unsigned i) const;
  std::string varying(unsigned i) const;
  template <typename T>
  T get(unsigned i) const {
    T v;
    std::memcpy(&v, &bytes_[at_.offset[i]], sizeof v);
    return v;
  }

 private:
  fields fields_;
  placed at_;
  std::vector<unsigned char> bytes_;
};

// The engine's calls that a test can make fail, once each, the Nth time.
// `shutdown`: from the nth blob read on, every read answers RESULT_OK
// with an error in the status and nothing read, as Firebird 3 does while
// it shuts down (after a thousand of them, RESULT_NO_DATA, so that a
// module that reads on ends).
enum class call { get_attachment, get_transaction, create_blob, open_blob, put_segment, get_segment, close_blob,
                  input_metadata, builder, offset, shutdown, blob_info, ping };

struct stored_blob {
  std::vector<std::string> segments;
  bool closed = false;
  bool cancelled = false;
};

// The module's one export, firebird_udr_plugin.
using entry_point = FB_BOOLEAN* (*)(fb::IStatus*, FB_BOOLEAN*, fb::IUdrPlugin*);

class engine {
 public:
  // Loads the module and calls its entry point; `error` says why not. As
  // the engine does, the first engine of a process registers the module,
  // and every later one finds its routines registered.
  explicit engine(const std::string& module_path);
  // The same with the entry point of a module linked into the test.
  explicit engine(entry_point linked);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  std::string error;                                   // empty when loaded
  std::vector<std::string> registered;                 // entry point names, in order
  bool unload_flag_given = false;

  // A declaration as CREATE FUNCTION or CREATE PROCEDURE would make it:
  // runs setup, and on success newItem. `refusal` holds the error text
  // setup raised.
  struct declaration {
    fields in, out;  // as the builders left them
    std::string refusal;
    std::string item_error;  // what newItem left in its status (must stay empty)
  };
  struct function : declaration {
    fb::IExternalFunction* item = nullptr;
  };
  struct procedure : declaration {
    fb::IExternalProcedure* item = nullptr;
  };
  function declare(const std::string& name, const fields& in, const fields& out);
  procedure declare_procedure(const std::string& name, const fields& in, const fields& out);
  void dispose(function& f);
  void dispose(procedure& p);

  // One call of execute with the values given; the result's bytes and null
  // flag; `raised` holds an error execute raised.
  using value = fake_udr::value;
  struct result {
    std::string raised;
    bool null = true;
    int32_t integer = 0;
    ISC_QUAD blob_id{};
  };
  result execute(function& f, const std::vector<value>& args);

  // A procedure's open with its input message, its rows to be fetched into
  // `out`; null, with `raised`, on an error.
  fb::IExternalResultSet* open(procedure& p, message& in, message& out, std::string& raised);
  // The next row into open's `out`; false at the end or on an error (then
  // in `raised`).
  bool fetch(fb::IExternalResultSet* rows, std::string& raised);

  // Blobs, as the tests make and read them.
  ISC_QUAD make_blob(const std::vector<std::string>& segments);
  const stored_blob* find_blob(ISC_QUAD id) const;
  std::string content(ISC_QUAD id) const;
  std::size_t blob_count() const { return blobs_.size(); }
  // Drops every blob made since there were `count`, so that heap figures
  // taken around a call count only what the module holds.
  void forget_blobs_after(std::size_t count);

  void fail(call c, int nth = 1);  // the nth call from now fails
  int live_references() const;     // attachment, transaction and blobs still held by the module
  int pings() const;               // the module's pings of the attachment so far

  struct state;  // the interfaces' implementation

 private:
  std::unique_ptr<state> state_;
  std::map<uint64_t, stored_blob> blobs_;
  friend struct state;
};

}  // namespace fake_udr
