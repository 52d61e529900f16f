/*
 * Ties this process to one private screen and assembles what its decks are shown with. The display
 * variables are set before any service is made. The office module is then registered, confined and
 * given the layout, and the keyboard and screen source come last. One office object serves both as
 * the show and as the module.
 */
#include "ConverterServices.h"

#include <cstdlib>

#include "ImpressServer.h"

namespace vistrello::convert {

std::unique_ptr<ConverterServices> makeConverterServices(PrivateScreen& screen,
                                                         const ConverterFolder& folder,
                                                         unsigned long long dataLimit,
                                                         bool inContainer) {
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    ::setenv("XAUTHORITY", screen.authority().c_str(), 1);
    auto services = std::make_unique<ConverterServices>();
    services->layout = std::make_unique<PictureLayout>(screen);
    const auto office = registerImpressServer(services->registry, defaultImpressModulePath());
    office->useProfileFolder(folder.profile());
    // Decks come from strangers: their office sees its folder, the screen and the user's
    // fonts, and no network, and its memory is bounded.
    std::vector<std::string> readOnly = {"/tmp/.X11-unix/X" + screen.display().substr(1),
                                         screen.authority()};
    for (std::string& fonts : impress::userFontFolders()) readOnly.push_back(std::move(fonts));
    // In a container both path lists stay empty and only the memory bound and the flag are passed.
    if (inContainer)
        office->confineOffice({{}, {}, dataLimit, true});
    else
        office->confineOffice({folder.path(), std::move(readOnly), dataLimit});
    office->layOutEachShow(services->layout.get());
    services->show = office;
    services->office = office;
    // The lambda holds its own share of the show, so the module lives as long as the keyboard
    // keeps the test.
    services->keyboard = systemKeyboard(
        [show = services->show](long processId) { return show->isShowProgram(processId); });
    services->screen = systemScreen();
    return services;
}

}  // namespace vistrello::convert
