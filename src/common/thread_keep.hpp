#pragma once
// What one piece of work leaves on the thread that ran it, for the next piece there: a list's
// database connection, which the thread's next list uses again instead of taking one from its
// handle's pool.
//
//   ThreadKeep keep;                        // owned by a thread that runs lists back to back
//   auto cursor = handle.list(mode, &keep); // its connection stays in `keep` when it is done
//   ...                                     // the next list of that handle takes it from there
//   keep.giveBack();                        // nothing ready to run: back to the pool
//
// Each thread that runs reading work owns one and hands it to every piece it runs; it gives back
// what it holds each time it has nothing ready to run, and when it ends. Only its own thread
// touches it.
namespace quorvane {

class ThreadKeep {
 public:
  // A thing that can be kept: giveBack() returns it to where it came from.
  class Item {
   public:
    virtual void giveBack() noexcept = 0;

   protected:
    Item() = default;
    Item(const Item&) = default;
    Item& operator=(const Item&) = default;
    ~Item() = default;
  };

  ThreadKeep() = default;
  ThreadKeep(const ThreadKeep&) = delete;
  ThreadKeep& operator=(const ThreadKeep&) = delete;
  ~ThreadKeep() { giveBack(); }

  // Keeps `item`, which came from `owner`. False, keeping nothing, when something is kept already.
  bool keep(const void* owner, Item* item) noexcept {
    if (item_ != nullptr) return false;
    owner_ = owner;
    item_ = item;
    return true;
  }
  // What is kept for `owner`, taken out; null when nothing is. Something kept for another owner
  // is given back first.
  Item* takeFor(const void* owner) noexcept {
    if (item_ != nullptr && owner_ != owner) giveBack();
    owner_ = nullptr;
    Item* item = item_;
    item_ = nullptr;
    return item;
  }
  // Gives back what is kept, if anything.
  void giveBack() noexcept {
    Item* item = item_;
    item_ = nullptr;
    owner_ = nullptr;
    if (item != nullptr) item->giveBack();
  }

 private:
  const void* owner_ = nullptr;
  Item* item_ = nullptr;
};

}  // namespace quorvane
