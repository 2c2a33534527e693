#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace orvo::test {

// A real failure of file writes, made and mended on demand, for tests of what a store does when
// its file cannot be written:
//  - diskFull: a small tmpfs, mounted in a mount namespace of the test's own thread, that a filler
//    file fills to the last byte (ENOSPC); mending deletes the filler. Needs CAP_SYS_ADMIN.
//  - fileSizeLimit: RLIMIT_FSIZE of one byte with SIGXFSZ ignored, so write() fails with EFBIG; it
//    acts on the whole test process while failing (the test's logs and scheduler write no file).
// Running out of descriptors is no kind here: the sanitizers the tests run under need descriptors
// of their own for their checks. Everything is mended and unmounted when the object goes.
class WriteFailure {
public:
    enum class Kind { diskFull, fileSizeLimit };
    static const char* name(Kind kind);
    static std::vector<Kind> allKinds();

    // Nothing, with the reason, when this machine cannot make the kind (the test skips).
    static std::unique_ptr<WriteFailure> make(Kind kind, QString* whyNot);
    // The first kind this machine can make, the disk full first.
    static std::unique_ptr<WriteFailure> makeAny();
    ~WriteFailure();
    WriteFailure(const WriteFailure&) = delete;
    WriteFailure& operator=(const WriteFailure&) = delete;

    Kind kind() const { return kind_; }
    // A folder whose files cannot be written while failing (the tmpfs, or one in the case's
    // config home); it exists.
    const QString& folder() const { return folder_; }
    void fail();
    void mend();
    bool isFailing() const { return failing_; }

private:
    explicit WriteFailure(Kind kind) : kind_(kind) {}

    Kind kind_;
    QString folder_;
    bool mounted_ = false;
    bool failing_ = false;
    QString filler_;
    unsigned long long savedLimit_ = 0;
    void (*savedSignalHandler_)(int) = nullptr;
};

} // namespace orvo::test
