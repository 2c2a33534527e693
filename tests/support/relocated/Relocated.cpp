// A shared library whose read-only data holds pointers that only the loader fills in, as every
// library's vtables and tables of strings are. The table spans whole pages, as a large library's
// relocated data does, so that none of its pages is shared with a neighbouring segment.
namespace {
struct Table {
    const char* before[1024];
    const char* names[3];
    const char* after[1024];
};
const Table table = {{}, {"first", "second", "third"}, {}};
} // namespace

extern "C" const char* orvoTestRelocatedName(int index) { return table.names[index]; }
