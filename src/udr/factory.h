// The factory of one routine, a function or a procedure alike, for the
// engine's factory interface `Impl`: made once, statically, for each
// routine of the module's tables.
#pragma once

#include <new>

#include "platform/heap.h"
#include "udr/interfaces.h"
#include "udr/messages.h"

namespace blobdepot::udr {

// `Item` is made from the routine's `Routine` value and prepared with
// `fit` on the routine's `shape`; it has a static broken() to stand in when
// there is no memory for it.
template <template <typename...> class Impl, typename Item, typename Routine, typename Shape>
class routine_factory final : public Impl<routine_factory<Impl, Item, Routine, Shape>, status_type> {
 public:
  routine_factory(Routine routine, const Shape& shape, fit_check<Shape> fit) noexcept
      : routine_(routine), shape_(shape), fit_(fit) {}

  // The factories are static: the engine's dispose has nothing to free.
  void dispose() override {}

  // Runs at CREATE FUNCTION or CREATE PROCEDURE (an error here refuses the
  // statement) and when the engine loads the declaration.
  void setup(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata,
             fb::IMetadataBuilder* in_builder, fb::IMetadataBuilder* out_builder) override {
    held<fb::IMessageMetadata> in(metadata->getInputMetadata(status));
    if (failed(status)) return;
    held<fb::IMessageMetadata> out(metadata->getOutputMetadata(status));
    if (failed(status)) return;
    fit_(shape_, status, in.get(), out.get(), in_builder, out_builder);
  }

  // Must not fail (the engine would leave the caller's transaction
  // unusable): the item keeps any problem for its first call, and the
  // status is cleared.
  Item* newItem(status_type* status, fb::IExternalContext*, fb::IRoutineMetadata* metadata) override {
    void* memory = platform::heap_alloc(sizeof(Item));
    if (memory == nullptr) return &Item::broken();
    auto* item = new (memory) Item(routine_);
    item->prepare(status, metadata);
    status->init();
    return item;
  }

 private:
  Routine routine_;
  const Shape& shape_;
  fit_check<Shape> fit_;
};

}  // namespace blobdepot::udr
