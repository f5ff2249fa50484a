#include "platform/thread_cache.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace qv::platform {

// Fiber-local slots: the system calls the callback with the thread's value as the thread ends,
// while the heap is whole. x64 has one calling convention, so the callback types agree.
static_assert(sizeof(void*) == 8, "the Windows build is x86-64");

std::uintptr_t thread_slot_new(ThreadSlotFree free_fn) {
    const DWORD index = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(free_fn));
    if (index == FLS_OUT_OF_INDEXES) {
        std::fputs("no thread-local slot left\n", stderr);
        std::abort();
    }
    return index;
}

void* thread_slot_get(std::uintptr_t slot) { return FlsGetValue(static_cast<DWORD>(slot)); }

void thread_slot_set(std::uintptr_t slot, void* value) { FlsSetValue(static_cast<DWORD>(slot), value); }

}  // namespace qv::platform
