// System libraries that keep allocations for the life of the process: the
// font matcher's caches (rich text asks it for fallback fonts) and the
// session bus library that the xcb platform loads. The leak checker of the
// sanitizer build reads these when it starts.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
