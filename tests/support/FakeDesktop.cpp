#include "FakeDesktop.h"

#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vistrello::testing {

void FakeScreen::copyScreen(QImage& surface) {
    log_->calls.push_back("copy screen");
    surface.fill(colours_.empty() ? QColor(Qt::black) : colours_[next_ % colours_.size()]);
    if (next_ < nextSizes.size()) size_ = nextSizes[next_];
    ++next_;
}

Wait recordingWait(std::shared_ptr<CallLog> log) {
    return [log](std::chrono::milliseconds duration) {
        log->calls.push_back("wait " + std::to_string(duration.count()));
    };
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vistrello-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace vistrello::testing
