// The sanitizers' defaults for every program built on the machine with
// KESTRANE_SANITIZE (the top CMakeLists.txt links these in with -u).  The
// runtimes call these functions at start-up; without the sanitizers they
// are never called.
//
// LeakSanitizer: unicorn keeps a bitmap for each guest page whose code
// has been written to (tb_invalidate_phys_page_fast) and does not free it
// on uc_close; that leak is the library's, not ours, and goes unreported.
// UndefinedBehaviorSanitizer: the stack of each finding.

extern "C" {

__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:tb_invalidate_phys_page_fast_x86_64\n";
}

__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "print_suppressions=0";  // no table of that leak at every exit
}

__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

}  // extern "C"
