/*
 * Keeps one pointer per thread under a pthread key, handed out as an integer slot; free_fn runs at
 * thread exit on a non-null value, and failing to get a key aborts.
 */
#include "platform/thread_cache.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace qv::platform {

std::uintptr_t thread_slot_new(ThreadSlotFree free_fn) {
    pthread_key_t key;
    if (pthread_key_create(&key, free_fn) != 0) {
        std::fputs("no thread-local slot left\n", stderr);
        std::abort();
    }
    return static_cast<std::uintptr_t>(key);
}

void* thread_slot_get(std::uintptr_t slot) { return pthread_getspecific(static_cast<pthread_key_t>(slot)); }

void thread_slot_set(std::uintptr_t slot, void* value) { pthread_setspecific(static_cast<pthread_key_t>(slot), value); }

}  // namespace qv::platform
