// Per-thread working objects that are deleted when their thread ends.
//
// The Windows toolchain runs the destructors of `thread_local` objects after the thread's own
// storage has been released, so a `thread_local` object that owns memory crashes the thread as
// it ends. Objects that own memory and are kept per thread live here instead.
#pragma once

#include <cstdint>

namespace qv::platform {

using ThreadSlotFree = void (*)(void*);

// A new slot, for the life of the process; `free_fn` is called with a thread's value when that
// thread ends. Never fails (the process ends when the system has no slot left).
std::uintptr_t thread_slot_new(ThreadSlotFree free_fn);
// This thread's value of the slot (null until set).
void* thread_slot_get(std::uintptr_t slot);
void thread_slot_set(std::uintptr_t slot, void* value);

// This thread's T, made on first use and deleted when the thread ends.
template <class T>
T& per_thread() {
    static const std::uintptr_t slot = thread_slot_new([](void* p) { delete static_cast<T*>(p); });
    if (void* p = thread_slot_get(slot)) return *static_cast<T*>(p);
    T* fresh = new T();
    thread_slot_set(slot, fresh);
    return *fresh;
}

}  // namespace qv::platform
