/*
 * Answers two area questions through replaceable functions, falling back to the area lifecycle for
 * each one that is not set. A query copies the function under the mutex and calls the copy after
 * releasing it, so replacing the set does not disturb a running call.
 */
#include "storage/AreaLifecycleQueries.h"

#include "storage/AreaLifecycle.h"

#include <mutex>

namespace {

// The built-in answers come from the area lifecycle.
bool defaultLegacySingleMeshMode() { return isLegacySingleMeshMode(); }
int defaultNextAreaId() { return nextAreaId(); }

std::mutex& queriesMutex() {
    static std::mutex m;
    return m;
}

AreaLifecycleQueries& installed() {
    static AreaLifecycleQueries q;
    return q;
}

}  // namespace

// Replaces both functions at once; an empty member brings back the built-in answer for that
// question.
void setAreaLifecycleQueries(AreaLifecycleQueries queries) {
    std::lock_guard<std::mutex> lock(queriesMutex());
    installed() = std::move(queries);
}

// The answer is computed outside the lock: it opens databases.
bool queryLegacySingleMeshMode() {
    std::function<bool()> f;
    {
        std::lock_guard<std::mutex> lock(queriesMutex());
        f = installed().isLegacySingleMeshMode;
    }
    return f ? f() : defaultLegacySingleMeshMode();
}

int queryNextAreaId() {
    std::function<int()> f;
    {
        std::lock_guard<std::mutex> lock(queriesMutex());
        f = installed().nextAreaId;
    }
    return f ? f() : defaultNextAreaId();
}
