#include "storage/path_resolver.h"

std::mutex& pathResolverMutex() {
    static std::mutex mutex;
    return mutex;
}

PathResolverState& pathResolverState() {
    static PathResolverState state;
    return state;
}

PathResolverState snapshotPathResolver() {
    std::lock_guard lock(pathResolverMutex());
    return pathResolverState();
}
