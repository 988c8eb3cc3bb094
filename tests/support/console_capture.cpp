/*
 * Saves duplicates of descriptors 1 and 2, points the originals at two files, and later copies the
 * duplicates back.
 */
#include "tests/support/console_capture.h"

#include <fcntl.h>
#include <unistd.h>

namespace censhuo::testing {

namespace {

// What the streams still hold goes to the descriptors they wrote to so far.
void flush_all()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}

} // namespace

DescriptorCapture::DescriptorCapture(const std::filesystem::path& folder)
    : out_(folder / "stdout.txt"), err_(folder / "stderr.txt")
{
    // Otherwise text buffered before the capture would land in its files.
    flush_all();
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    // O_TRUNC drops what an earlier capture left in the same folder.
    const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::close(o);
    ::close(e);
}

void DescriptorCapture::restore()
{
    // Already restored, as when the destructor follows an explicit restore().
    if (saved_out_ < 0)
        return;
    // Before the switch back, or text still buffered would miss the files.
    flush_all();
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
}

} // namespace censhuo::testing
