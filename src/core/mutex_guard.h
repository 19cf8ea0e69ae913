// mutex_guard.h: MutexGuard, the one scoped holder of a pthread mutex. The mutex is
// released on every way out of the scope, a raise included, so code between a lock and
// its release never has to catch in order to unlock.
#pragma once
#include <pthread.h>

class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~MutexGuard() { unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    // Releases the mutex before the end of the scope (the destructor then does nothing);
    // a second call does nothing either.
    void unlock() {
        if (!held_) return;
        held_ = false;
        pthread_mutex_unlock(m_);
    }
    // Takes the mutex again after unlock(), for a scope that drops it around a wait or
    // an I/O: a raise while it is dropped leaves nothing to release.
    void relock() {
        if (held_) return;
        pthread_mutex_lock(m_);
        held_ = true;
    }
    bool held() const { return held_; }

private:
    pthread_mutex_t* m_;
    bool held_ = true;
};

// True while some thread holds m (a failed try), for asserting that a caller holds a
// mutex it must: it cannot tell which thread holds it, and suits only mutexes that are
// not recursive.
inline bool mutex_held(pthread_mutex_t* m) {
    if (pthread_mutex_trylock(m) != 0) return true;
    pthread_mutex_unlock(m);
    return false;
}
