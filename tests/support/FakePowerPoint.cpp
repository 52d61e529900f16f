/*
 * Registers an automation server that stands in for PowerPoint and writes down what is asked of
 * it. The factory hands out an application object, and a caller works down from there:
 * presentations, an opened presentation, then either its slides with their transitions or its show
 * window and view. Objects are made anew on each request, so state kept in one of them lasts only
 * as long as the caller holds it. All share one call log, which therefore keeps the order of calls
 * across objects, while the setup is copied from object to object.
 */
#include "FakePowerPoint.h"

#include "DispatchObject.h"

namespace vistrello::testing {

namespace {

// Strings are quoted so that the text "true" and the boolean true look different in the log.
std::string describe(const Variant& value) {
    switch (value.type()) {
        case VarType::Bool:
            return value.asBool() ? "true" : "false";
        case VarType::BStr:
            return "\"" + toUtf8(value.asBStr()) + "\"";
        case VarType::Dispatch:
            return "dispatch";
        default:
            return variantToText(value);
    }
}

// Base of the fake automation objects. A member's handler receives only its arguments, so Invoke
// first stores the kind, the locale and whether a result was wanted, and the handler reads them
// back when it writes its log entry.
class RecordingObject : public DispatchObject {
public:
    RecordingObject(std::string name, std::shared_ptr<CallLog> log,
                    const FakePowerPointSetup& setup)
        : name_(std::move(name)), log_(std::move(log)), setup_(setup) {}

    HRESULT Invoke(DISPID id, LCID locale, DispatchKind kind, const DispParams& params,
                   Variant* result, ExcepInfo* excepInfo) override {
        lastKind_ = kind;
        lastLocale_ = locale;
        lastWantsResult_ = result != nullptr;
        return DispatchObject::Invoke(id, locale, kind, params, result, excepInfo);
    }

protected:
    void member(const std::u16string& name, unsigned kinds, std::size_t arguments,
                std::function<Variant()> answer) {
        // The answer ignores the arguments, but they still pass through memberWith and so appear
        // in the log.
        memberWith(name, kinds, arguments,
                   [answer](const std::vector<Variant>&) { return answer(); });
    }
    void memberWith(const std::u16string& name, unsigned kinds, std::size_t arguments,
                    std::function<Variant(const std::vector<Variant>&)> answer) {
        const std::string member = name_ + "." + toUtf8(name);
        // The handler holds a plain pointer to this object, so it must not be run after the object
        // is gone.
        addMember(name, kinds, arguments, [this, member, answer](const std::vector<Variant>& args) {
            // Putting true into the application's Visible gives `App.Visible put(true)`, and
            // closing a presentation gives `Presentation.Close call()`.
            std::string entry = member + " " + kindName() + "(";
            for (std::size_t i = 0; i < args.size(); ++i)
                entry += (i ? ", " : "") + describe(args[i]);
            entry += ")";
            // A call made in the expected form gets no suffix: system default locale, no result
            // asked for on a put, a result asked for on anything else. Any departure changes the
            // entry, so a comparison with the expected log shows it.
            if (lastLocale_ != LOCALE_SYSTEM_DEFAULT) entry += " locale?";
            if (lastKind_ == DISPATCH_PROPERTYPUT && lastWantsResult_) entry += " result?";
            if (lastKind_ != DISPATCH_PROPERTYPUT && !lastWantsResult_) entry += " no-result?";
            // Logged before the failure check, so a call that is made to fail still appears in the
            // log.
            log_->calls.push_back(entry);
            // The match is on object and member name alone, without kind or arguments:
            // `App.Visible` fails both the put and the get, and `Slides.Item` fails for every
            // index.
            if (member == setup_.failingCall)
                throw EAutomationError(entry + " failed", setup_.failingKind, setup_.failingReason);
            return answer(args);
        });
    }

    std::string name_;
    std::shared_ptr<CallLog> log_;
    FakePowerPointSetup setup_;

private:
    std::string kindName() const {
        switch (lastKind_) {
            case DISPATCH_METHOD:
                return "call";
            case DISPATCH_PROPERTYGET:
                return "get";
            case DISPATCH_PROPERTYPUT:
                return "put";
        }
        // Reached when the kind equals none of the three single values, for instance when flags
        // are combined.
        return "?";
    }

    DispatchKind lastKind_ = DISPATCH_METHOD;
    LCID lastLocale_ = 0;
    bool lastWantsResult_ = false;
};

// Callers pass their own log_ and setup_ as lvalues, so forwarding copies them and the parent can
// answer the same request again.
template <class Object, class... Args>
Variant make(Args&&... args) {
    return Variant(DispatchPtr(std::make_shared<Object>(std::forward<Args>(args)...)));
}

// Where the show is: "Next" makes the slide's next click, or else goes to the next slide.
class FakeView : public RecordingObject {
public:
    FakeView(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup)
        : RecordingObject("View", std::move(log), setup) {
        // With clicks {2, 0}, the first two calls use up the clicks of slide 1, the third moves to
        // slide 2, and the fourth goes straight on to slide 3.
        member(u"Next", DISPATCH_METHOD, 0, [this] {
            if (step_ < clicks()) {
                ++step_;
            } else {
                ++slide_;
                step_ = 0;
            }
            return Variant();
        });
        member(u"GetClickCount", DISPATCH_METHOD, 0,
               [this] { return Variant(static_cast<std::int32_t>(clicks())); });
    }

private:
    // Slides are numbered from 1 and the list from 0. A slide beyond the end of the list has no
    // clicks, so a short or empty list is enough for plain slides.
    int clicks() const {
        const auto index = static_cast<std::size_t>(slide_ - 1);
        return index < setup_.clicks.size() ? setup_.clicks[index] : 0;
    }
    int slide_ = 1, step_ = 0;
};

class FakeShowWindow : public RecordingObject {
public:
    FakeShowWindow(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup)
        : RecordingObject("SlideShowWindow", std::move(log), setup) {
        // Each read gives a view that starts again at slide 1 with no clicks made. A caller must
        // keep one view for the whole show to move forward.
        member(u"View", DISPATCH_PROPERTYGET, 0, [this] { return make<FakeView>(log_, setup_); });
    }
};

class FakeTransition : public RecordingObject {
public:
    FakeTransition(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup, bool hidden)
        : RecordingObject("SlideShowTransition", std::move(log), setup) {
        // Office's three-state values are integers, with -1 for true and 0 for false, so this
        // answers with a number and not a boolean.
        member(u"Hidden", DISPATCH_PROPERTYGET, 0,
               [hidden] { return Variant(std::int32_t{hidden ? -1 : 0}); });
    }
};

class FakeSlide : public RecordingObject {
public:
    FakeSlide(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup, bool hidden)
        : RecordingObject("Slide", std::move(log), setup) {
        member(u"SlideShowTransition", DISPATCH_PROPERTYGET, 0,
               [this, hidden] { return make<FakeTransition>(log_, setup_, hidden); });
    }
};

class FakeSlides : public RecordingObject {
public:
    FakeSlides(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup)
        : RecordingObject("Slides", std::move(log), setup) {
        member(u"Count", DISPATCH_PROPERTYGET, 0,
               [this] { return Variant(static_cast<std::int32_t>(setup_.slideCount)); });
        memberWith(u"Item", DISPATCH_METHOD, 1, [this](const std::vector<Variant>& args) {
            // Item counts from 1: with hidden {false, true}, Item(2) reads entry 1 and gives a
            // hidden slide. Index 0 wraps to a huge unsigned number, fails the size check and
            // counts as not hidden, as does any slide past the end of the list.
            const auto index = static_cast<std::size_t>(variantToInteger(args[0]) - 1);
            return make<FakeSlide>(log_, setup_,
                                   index < setup_.hidden.size() && setup_.hidden[index]);
        });
    }
};

class FakePresentation : public RecordingObject {
public:
    FakePresentation(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup)
        : RecordingObject("Presentation", std::move(log), setup) {
        member(u"Slides", DISPATCH_PROPERTYGET, 0,
               [this] { return make<FakeSlides>(log_, setup_); });
        member(u"SlideShowWindow", DISPATCH_PROPERTYGET, 0,
               [this] { return make<FakeShowWindow>(log_, setup_); });
        member(u"Close", DISPATCH_METHOD, 0, [] { return Variant(); });
        member(u"LoadWarnings", DISPATCH_PROPERTYGET, 0, [] { return Variant(std::u16string()); });
    }
};

class FakePresentations : public RecordingObject {
public:
    FakePresentations(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup)
        : RecordingObject("Presentations", std::move(log), setup) {
        member(u"Open", DISPATCH_METHOD, 1, [this] {
            // Runs after the call is logged and before the presentation exists, so a test can act
            // in the middle of opening. An unset function is skipped.
            if (setup_.whileOpening) setup_.whileOpening();
            return make<FakePresentation>(log_, setup_);
        });
    }
};

class FakeApplication : public RecordingObject {
public:
    FakeApplication(std::shared_ptr<CallLog> log, const FakePowerPointSetup& setup)
        : RecordingObject("App", std::move(log), setup) {
        // The value put is not stored. It shows only in the log, and a read gives an empty
        // Variant.
        member(u"Visible", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET, 0,
               [] { return Variant(); });
        member(u"Version", DISPATCH_PROPERTYGET, 0,
               [this] { return Variant(toWide(setup_.version)); });
        member(u"Presentations", DISPATCH_PROPERTYGET, 0,
               [this] { return make<FakePresentations>(log_, setup_); });
        member(u"Quit", DISPATCH_METHOD, 0, [] { return Variant(); });
        member(u"ShowWithAnimation", DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET, 0,
               [] { return Variant(); });
    }
};

class FakeFactory : public ClassFactory {
public:
    FakeFactory(FakePowerPointSetup setup, std::shared_ptr<CallLog> log)
        : setup_(std::move(setup)), log_(std::move(log)) {}

    HRESULT GetActiveObject(DispatchPtr& object) override {
        log_->calls.push_back(std::string("GetActiveObject") + (setup_.running ? "" : " fails"));
        // The object is left untouched on failure; the code is the one COM gives when no running
        // instance is registered.
        if (!setup_.running) return MK_E_UNAVAILABLE;
        object = std::make_shared<FakeApplication>(log_, setup_);
        return S_OK;
    }

    // Depends on createFails alone, not on whether the program is set up as running. On failure
    // the reason goes out through `why` and the object is not set.
    HRESULT CreateInstance(DispatchPtr& object, std::string& why) override {
        log_->calls.push_back(std::string("CoCreateInstance") +
                              (setup_.createFails ? " fails" : ""));
        if (setup_.createFails) {
            why = "The fake presentation program cannot start";
            return CO_E_SERVER_EXEC_FAILURE;
        }
        object = std::make_shared<FakeApplication>(log_, setup_);
        return S_OK;
    }

private:
    FakePowerPointSetup setup_;
    std::shared_ptr<CallLog> log_;
};

}  // namespace

// The factory takes its own copy of the setup, so the setup must be complete before this call;
// later changes to the caller's copy have no effect on the fake.
void registerFakePowerPoint(ClassRegistry& registry, const FakePowerPointSetup& setup,
                            std::shared_ptr<CallLog> log) {
    registry.registerClass(u"PowerPoint.Application", CLSID{"{fake-powerpoint}"},
                           std::make_shared<FakeFactory>(setup, std::move(log)));
}

}  // namespace vistrello::testing
