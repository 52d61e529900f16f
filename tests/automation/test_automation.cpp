/*
 * Checks the automation layer from the bottom up: conversion of values, the text of errors, calls
 * by name on an object, and finding or starting a server by its class. Late-bound calls go to a
 * probe that notes how Invoke was reached and then lets the normal dispatch answer, so both the
 * form of a call and its result can be checked. Failures are codes at the registry level and
 * exceptions at the level of the calling helpers.
 */
#include <gtest/gtest.h>

#include "ClassRegistry.h"
#include "DispatchObject.h"
#include "ImpressServer.h"
#include "LateBound.h"
#include "OleError.h"

namespace vistrello {
namespace {

struct TextCase {
    Variant value;
    std::string text;
};

class VariantToTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VariantToTextTest, ConvertsAsTheAutomationLayerDoes) {
    EXPECT_EQ(variantToText(GetParam().value), GetParam().text);
}

// An empty value becomes empty text rather than an error, and text passes through unchanged, also
// outside ASCII.
INSTANTIATE_TEST_SUITE_P(Values, VariantToTextTest,
                         ::testing::Values(TextCase{Variant(), ""}, TextCase{Variant(true), "True"},
                                           TextCase{Variant(std::int32_t{-12}), "-12"},
                                           TextCase{Variant(std::u16string(u"7.4.7.2")), "7.4.7.2"},
                                           TextCase{Variant(std::u16string(u"été ✓")), "été ✓"}));

struct IntegerCase {
    Variant value;
    std::int32_t number;
};

class VariantToIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(VariantToIntegerTest, ConvertsAsTheAutomationLayerDoes) {
    EXPECT_EQ(variantToInteger(GetParam().value), GetParam().number);
}

// True is -1, the automation value with all bits set, not the 1 of C++. Spaces around the digits
// are ignored.
INSTANTIATE_TEST_SUITE_P(Values, VariantToIntegerTest,
                         ::testing::Values(IntegerCase{Variant(), 0},
                                           IntegerCase{Variant(true), -1},
                                           IntegerCase{Variant(std::int32_t{3}), 3},
                                           IntegerCase{Variant(std::u16string(u" 12 ")), 12}));

// Empty text is refused although an empty Variant converts to 0. An object reference has no text,
// even when it is null.
TEST(VariantTest, RefusesConversionsThatMakeNoSense) {
    EXPECT_THROW(variantToInteger(Variant(std::u16string(u"three"))), EVariantTypeCastError);
    EXPECT_THROW(variantToInteger(Variant(std::u16string(u""))), EVariantTypeCastError);
    EXPECT_THROW(variantToText(Variant(DispatchPtr())), EVariantTypeCastError);
}

TEST(VariantTest, WideTextRoundTripsOutsideTheBasicPlane) {
    const std::string text = "a é 😀";
    // Counts UTF-16 units: four for the letters and spaces, and two for the emoji, which needs a
    // surrogate pair.
    EXPECT_EQ(toWide(text).size(), 6u);
    EXPECT_EQ(toUtf8(toWide(text)), text);
}

TEST(VariantTest, ReleasesADispatchReferenceWhenReassigned) {
    auto object = std::make_shared<DispatchObject>();
    std::weak_ptr<IDispatch> watch = object;
    Variant handle{DispatchPtr(object)};
    // From here the Variant holds the only strong reference, so the object lives exactly as long
    // as the handle keeps it.
    object.reset();
    EXPECT_FALSE(watch.expired());
    handle = Variant();
    EXPECT_TRUE(watch.expired());
}

TEST(OleErrorTest, UsesTheSystemTextOrTheCodeInHex) {
    EXPECT_STREQ(EOleSysError(DISP_E_UNKNOWNNAME).what(), "Unknown name");
    // A code with no system text falls back to its eight hex digits.
    EXPECT_STREQ(EOleSysError(hresult(0x80041234)).what(), "Erreur OLE 80041234");
    // Text supplied with the error replaces the system's, and its final full stop, space and line
    // break are trimmed.
    EXPECT_STREQ(EOleSysError(DISP_E_EXCEPTION, "Cannot open x.pps. \n").what(),
                 "Cannot open x.pps");
    EXPECT_EQ(EOleSysError(E_FAIL).errorCode(), E_FAIL);
}

// Records what reaches Invoke, to check how the helper calls.
class Probe : public DispatchObject {
public:
    Probe() {
        // One handler serves both directions: no argument means a read, one argument is the new
        // value. The declared count is 0, yet a put still delivers its value as args[0].
        addMember(u"Visible", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 0,
                  [this](const std::vector<Variant>& args) {
                      if (!args.empty()) visible = args[0];
                      return visible;
                  });
        // The count of 1 is what lets a call without arguments be refused before the handler reads
        // args[0].
        addMember(u"Open", DISPATCH_METHOD, 1,
                  [](const std::vector<Variant>& args) { return args[0]; });
        addMember(u"Fail", DISPATCH_METHOD, 0, [](const std::vector<Variant>&) -> Variant {
            throw EAutomationError("It went wrong.");
        });
    }

    // The locale is appended at each call, while the named arguments and the result flag are
    // overwritten, so those two describe the latest call only.
    HRESULT Invoke(DISPID id, LCID locale, DispatchKind kind, const DispParams& params,
                   Variant* result, ExcepInfo* excepInfo) override {
        locales.push_back(locale);
        named = params.namedArgs;
        askedForResult = result != nullptr;
        return DispatchObject::Invoke(id, locale, kind, params, result, excepInfo);
    }

    Variant visible;
    std::vector<LCID> locales;
    std::vector<DISPID> named;
    bool askedForResult = false;
};

TEST(LateBoundTest, PutsNameTheirOneArgumentAndAskForNoResult) {
    auto probe = std::make_shared<Probe>();
    const Variant object{DispatchPtr(probe)};
    // The lower-case name must still reach the member registered as "Visible".
    setProperty(object, "visible", Variant(true));
    EXPECT_EQ(probe->named, std::vector<DISPID>{DISPID_PROPERTYPUT});
    EXPECT_FALSE(probe->askedForResult);
    EXPECT_EQ(probe->visible, Variant(true));

    EXPECT_EQ(getProperty(object, "Visible"), Variant(true));
    EXPECT_TRUE(probe->askedForResult);
    EXPECT_TRUE(probe->named.empty());
    EXPECT_EQ(callMethod(object, "Open", {Variant(std::u16string(u"/t/a.pps"))}),
              Variant(std::u16string(u"/t/a.pps")));
    // One entry for each of the put, the get and the method call above.
    EXPECT_EQ(probe->locales, std::vector<LCID>(3, LOCALE_SYSTEM_DEFAULT));
}

TEST(LateBoundTest, FailuresBecomeAutomationErrors) {
    const Variant object{DispatchPtr(std::make_shared<Probe>())};
    struct Case {
        std::function<void()> call;
        HRESULT code;
        const char* message;
    };
    // The four ways to fail: the name is not found, the arguments do not fit, the member does not
    // support this kind of call, and the member itself throws. In the last case the thrown text
    // arrives without its full stop.
    const Case cases[] = {
        {[&] { callMethod(object, "Nothing"); }, DISP_E_UNKNOWNNAME, "Unknown name"},
        {[&] { callMethod(object, "Open"); }, DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
        {[&] { setProperty(object, "Open", Variant(true)); }, DISP_E_MEMBERNOTFOUND,
         "Member not found"},
        {[&] { callMethod(object, "Fail"); }, DISP_E_EXCEPTION, "It went wrong"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Reached only when the call did not throw; without it, a silent success would pass
            // the test.
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EOleSysError& error) {
            EXPECT_EQ(error.errorCode(), c.code);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // An empty Variant holds no object to call, so this is a cast error and not one of the
    // dispatch codes above.
    EXPECT_THROW(callMethod(Variant(), "Open"), EVariantTypeCastError);
}

TEST(ClassRegistryTest, AnswersOnlyForRegisteredProgramIdentifiers) {
    ClassRegistry registry;
    CLSID clsid;
    // Each question has its own code for "not there": an unknown program name, a class that cannot
    // be created, and a class with no running object.
    EXPECT_EQ(registry.CLSIDFromProgID(u"PowerPoint.Application", clsid), CO_E_CLASSSTRING);
    DispatchPtr object;
    std::string why;
    EXPECT_EQ(registry.CoCreateInstance(CLSID{"{none}"}, object, why), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(registry.GetActiveObject(CLSID{"{none}"}, object), MK_E_UNAVAILABLE);
}

TEST(ImpressServerTest, WithoutLibreOfficeStartingFailsInPlainWords) {
    ClassRegistry registry;
    registerImpressServer(registry, "/nonexistent/libvistrello-impress.so");
    CLSID clsid;
    // The class is known although its library path does not exist, so registering must not load
    // anything. The failure comes only when an object is asked for.
    ASSERT_EQ(registry.CLSIDFromProgID(u"PowerPoint.Application", clsid), S_OK);
    DispatchPtr object;
    EXPECT_TRUE(FAILED(registry.GetActiveObject(clsid, object)));
    std::string why;
    EXPECT_EQ(registry.CoCreateInstance(clsid, object, why), REGDB_E_CLASSNOTREG);
    // The third argument carries words meant for the user, so it must name what is needed and the
    // command that installs it.
    EXPECT_NE(why.find("LibreOffice Impress is needed"), std::string::npos) << why;
    EXPECT_NE(why.find("apt-get install libreoffice-impress"), std::string::npos) << why;
}

}  // namespace
}  // namespace vistrello
