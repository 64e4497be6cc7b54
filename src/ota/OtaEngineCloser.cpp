#include "ota/OtaEngineCloser.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "ota/OTAAppCore.h"

namespace ota {

namespace {

// What the worker still has queued gets this long to go out.
constexpr auto kDrainLimit = std::chrono::seconds(1);

class Closer {
public:
    ~Closer() {
        // The process ends: every close finishes first.
        std::list<Job> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(jobs_);
        }
        for (Job& job : all) job.thread.join();
    }

    void close(std::unique_ptr<OTAAppCore> engine) {
        std::lock_guard lock(mutex_);
        reapLocked();
        ++pending_;
        jobs_.emplace_back();
        Job& job = jobs_.back();
        std::function<void()> hook = hook_;
        job.thread = std::thread([this, &job, hook, engine = std::move(engine)]() mutable {
            if (hook) hook();
            engine->waitIdle(kDrainLimit);
            engine.reset();  // leaves pass-through, closes the port, ends the threads
            {
                std::lock_guard lock(mutex_);
                --pending_;
                job.done = true;
            }
            closed_.notify_all();
        });
    }

    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return closed_.wait_for(lock, limit, [this] { return pending_ == 0; });
    }

    void setHook(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    struct Job {
        std::thread thread;
        bool done = false;
    };

    // Joins the threads that have finished; each has left its lambda.
    void reapLocked() {
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = jobs_.erase(it);
        }
    }

    std::mutex mutex_;
    std::condition_variable closed_;
    std::list<Job> jobs_;
    int pending_ = 0;
    std::function<void()> hook_;
};

Closer& closer() {
    static Closer instance;
    return instance;
}

}  // namespace

void closeInBackground(std::unique_ptr<OTAAppCore> engine) {
    if (engine) closer().close(std::move(engine));
}

bool waitUntilClosed(std::chrono::milliseconds limit) { return closer().wait(limit); }

void setBeforeCloseHookForTesting(std::function<void()> hook) { closer().setHook(std::move(hook)); }

}  // namespace ota
