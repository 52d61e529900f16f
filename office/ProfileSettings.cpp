#include "ProfileSettings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "DispatchObject.h"
#include "FileReplacement.h"

namespace vistrello::impress {

namespace {

// With the slide pane shown, its thumbnail timer runs every 10 ms while thumbnails are
// queued, and a show started meanwhile never paints.
const char* const kProfileSettings[][3] = {
    {"/org.openoffice.Office.Impress/MultiPaneGUI/SlideSorterBar/Visible", "ImpressView", "false"},
    {"/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false"},
    // With two screens the console would take the primary one and the show the other.
    {"/org.openoffice.Office.Impress/Misc/Start", "EnablePresenterScreen", "false"},
    // A deck must not fetch from the network: it could tell when and where it was shown.
    {"/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", "true"},
};

constexpr const char* kEmptyItems =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
    "xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n</oor:items>\n";

}  // namespace

void ensureProfileSettings(const std::string& profile) {
    const std::string path = profile + "/user/registrymodifications.xcu";
    const auto fail = [&path](const std::string& reason) {
        throw EAutomationError("Cannot write LibreOffice's settings to " + path + ": " + reason,
                               FailureKind::OfficeUnavailable);
    };
    std::error_code error;
    std::filesystem::create_directories(profile + "/user", error);
    if (error) fail(error.message());

    std::string content;
    if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
        if (!std::filesystem::is_regular_file(path, error)) fail("it is not a regular file");
        std::ifstream file(path);
        if (!file) fail(std::strerror(errno));
        content.assign(std::istreambuf_iterator<char>(file), {});
        if (file.bad()) fail("it cannot be read");
    }
    if (content.find("</oor:items>") == std::string::npos) content = kEmptyItems;
    std::string items;
    for (const auto& [node, name, value] : kProfileSettings) {
        if (content.find(std::string("\"") + node + "\"><prop oor:name=\"" + name + "\"") !=
            std::string::npos)
            continue;
        items += std::string("<item oor:path=\"") + node + "\"><prop oor:name=\"" + name +
                 "\" oor:op=\"fuse\"><value>" + value + "</value></prop></item>\n";
    }
    if (items.empty()) return;
    content.insert(content.rfind("</oor:items>"), items);
    try {
        FileReplacement file(path);
        file.write(content.data(), content.size());
        file.commit();
    } catch (const std::system_error& failure) {
        fail(failure.code().message());
    }
}

}  // namespace vistrello::impress
