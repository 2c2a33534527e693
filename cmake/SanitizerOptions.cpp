// Linked into every program of a sanitizer build.
//
// The leak check at exit reads each thread's dynamic TLS blocks as the runtime recorded them in
// __tls_get_addr. gcc 12's runtime takes a block's size from a header it guesses by the block's
// address; on this glibc that guess now and then reads an unrelated word, the range it then
// scans starts at an unmapped address, and the check itself dies ("Tracer caught signal 11"),
// turning a clean exit into status 1. The blocks it does record correctly are plain heap blocks,
// which the check scans anyway, so not recording them loses nothing. ASAN_OPTIONS still wins.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
