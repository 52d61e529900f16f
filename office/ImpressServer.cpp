#include "ImpressServer.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "ModulePaths.h"

namespace vistrello {

namespace {

const CLSID kImpressClsid{"{91493441-5A91-11CF-8700-00AA0060263B}"};

class ModuleFactory : public ImpressModule {
public:
    explicit ModuleFactory(std::filesystem::path modulePath) : modulePath_(std::move(modulePath)) {}

    HRESULT GetActiveObject(DispatchPtr& object) override {
        if (!load()) return MK_E_UNAVAILABLE;
        return server_->GetActiveObject(object);
    }

    HRESULT CreateInstance(DispatchPtr& object, std::string& why) override {
        if (!load()) {
            why =
                "LibreOffice Impress is needed to show the presentation, but it could not be "
                "loaded (" +
                loadError_ +
                ").\nInstall it with: sudo apt-get install "
                "libreoffice-impress";
            return REGDB_E_CLASSNOTREG;
        }
        return server_->CreateInstance(object, why);
    }

    // Before the module is loaded there is no show to wait for.
    void waitUntilSlidePainted() override {
        if (server_) server_->waitUntilSlidePainted();
    }
    unsigned long waitUntilShowCovers(const ScreenRect& area) override {
        return server_ ? server_->waitUntilShowCovers(area) : 0;
    }
    void confirmSlideShown() override {
        if (server_) server_->confirmSlideShown();
    }
    void releaseScreen() override {
        if (server_) server_->releaseScreen();
    }
    bool isShowProgram(long processId) override {
        return server_ && server_->isShowProgram(processId);
    }
    // The office keeps the check: asked for one, the module is loaded to pass it on.
    void giveUpWhen(std::function<bool()> asked) override {
        if ((asked && load()) || server_) server_->giveUpWhen(std::move(asked));
    }
    // Loading the module is part of what is done ahead.
    void startAhead() override {
        if (load()) server_->startAhead();
    }
    void notNeeded() override {
        if (server_) server_->notNeeded();
    }
    void useProfileFolder(const std::string& folder) override {
        if (load()) server_->useProfileFolder(folder);
    }
    void confineOffice(const impress::OfficeSandbox& sandbox) override {
        if (load()) server_->confineOffice(sandbox);
    }
    void layOutEachShow(ShowLayout* layout) override {
        if (load()) server_->layOutEachShow(layout);
    }
    std::optional<std::string> dataLimitReached() override {
        return server_ ? server_->dataLimitReached() : std::nullopt;
    }

private:
    bool load() {
        if (server_) return true;
        // The office's UNO libraries find their companions only beside themselves: loaded
        // through Debian's links in the library path they would not. Loaded from the office's
        // folder first, they are the ones the module then uses. Never unloaded: objects the
        // module made may live until the process ends.
        for (const char* library : {"libuno_sal.so.3", "libuno_salhelpergcc3.so.3",
                                    "libuno_cppu.so.3", "libuno_cppuhelpergcc3.so.3"})
            dlopen((std::string(kOfficeProgramDir) + "/" + library).c_str(), RTLD_NOW | RTLD_LOCAL);
        void* handle = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loadError_ = dlerror();
            return false;
        }
        auto create =
            reinterpret_cast<CreateImpressModule>(dlsym(handle, kCreateImpressModuleSymbol));
        if (!create) {
            loadError_ = dlerror();
            return false;
        }
        server_.reset(create());
        return server_ != nullptr;
    }

    std::filesystem::path modulePath_;
    std::unique_ptr<ImpressModule> server_;
    std::string loadError_;
};

}  // namespace

std::filesystem::path defaultImpressModulePath() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return exe.parent_path() / kImpressModuleRelativePath;
}

std::shared_ptr<ImpressModule> registerImpressServer(ClassRegistry& registry,
                                                     const std::filesystem::path& modulePath) {
    auto factory = std::make_shared<ModuleFactory>(modulePath);
    registry.registerClass(u"PowerPoint.Application", kImpressClsid, factory);
    return factory;
}

}  // namespace vistrello
