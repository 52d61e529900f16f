#include "ConverterServices.h"

#include <cstdlib>

#include "ImpressServer.h"

namespace vistrello::convert {

std::unique_ptr<ConverterServices> makeConverterServices(PrivateScreen& screen,
                                                         const ConverterFolder& folder) {
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    ::setenv("XAUTHORITY", screen.authority().c_str(), 1);
    auto services = std::make_unique<ConverterServices>();
    services->layout = std::make_unique<PictureLayout>(screen);
    const auto office = registerImpressServer(services->registry, defaultImpressModulePath());
    office->useProfileFolder(folder.profile());
    office->layOutEachShow(services->layout.get());
    services->show = office;
    services->keyboard = systemKeyboard(
        [show = services->show](long processId) { return show->isShowProgram(processId); });
    services->screen = systemScreen();
    return services;
}

}  // namespace vistrello::convert
