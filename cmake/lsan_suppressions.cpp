// Built into the programs only when they run under the leak checker: the font
// library keeps caches for the life of the process that the checker would
// report as leaks at exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
