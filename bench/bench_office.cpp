// Prints how long the office side of a job takes on a deck: start (cold and attached),
// "Open" until the show is up, each "Next" and its slide's paint, and "Close" with "Quit".
#include <chrono>
#include <cstdio>
#include <string>

#include "ClassRegistry.h"
#include "ImpressServer.h"
#include "LateBound.h"
#include "OleError.h"

using namespace vistrello;
using Clock = std::chrono::steady_clock;

namespace {

// Gives fractional milliseconds from the steady clock, so a change of the system time during a run
// cannot distort a figure.
double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// With `attach` set it asks for an object that is already active, otherwise it creates one. Only
// creation fills `why`, so a failed attach throws with an empty reason.
Variant startOrAttach(const ClassRegistry& registry, bool attach) {
    CLSID clsid;
    registry.CLSIDFromProgID(u"PowerPoint.Application", clsid);
    DispatchPtr object;
    std::string why;
    const HRESULT result = attach ? registry.GetActiveObject(clsid, object)
                                  : registry.CoCreateInstance(clsid, object, why);
    if (FAILED(result)) throw EOleSysError(result, why);
    return Variant(object);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DECK.pps\n", argv[0]);
        return 2;
    }
    ClassRegistry registry;
    // Comes before the first startOrAttach, which looks the class up in this registry. The
    // returned `show` later tells the loop when a slide is painted.
    const auto show = registerImpressServer(registry, VISTRELLO_IMPRESS_MODULE);

    auto start = Clock::now();
    Variant app = startOrAttach(registry, false);
    std::printf("office start (cold):      %8.0f ms\n", since(start));

    start = Clock::now();
    // Has to follow the cold start: attaching finds the instance that `app` holds.
    Variant attached = startOrAttach(registry, true);
    std::printf("office attach:            %8.0f ms\n", since(start));
    attached = Variant();

    std::printf("version:                  %s\n",
                variantToText(getProperty(app, "Version")).c_str());
    start = Clock::now();
    Variant presentation =
        callMethod(getProperty(app, "Presentations"), "Open", {Variant(toWide(argv[1]))});
    std::printf("Open until the show is up: %7.0f ms\n", since(start));

    const int count = variantToInteger(getProperty(getProperty(presentation, "Slides"), "Count"));
    Variant view = getProperty(getProperty(presentation, "SlideShowWindow"), "View");
    // Opening already shows slide 1, so a deck of 5 gets four steps, reported as slides 2 to 5;
    // with one slide or none the loop is skipped.
    for (int slide = 1; slide < count; ++slide) {
        start = Clock::now();
        callMethod(view, "Next");
        // Read before the wait, so it covers the call alone. The paint figure runs from the same
        // start and includes it: a 40 ms call and a 60 ms wait print 40 and 100.
        const double next = since(start);
        show->waitUntilSlidePainted();
        std::printf("Next to slide %d: %6.0f ms, painted after %6.0f ms\n", slide + 1, next,
                    since(start));
    }
    start = Clock::now();
    callMethod(presentation, "Close");
    callMethod(app, "Quit");
    std::printf("Close and Quit:           %8.0f ms\n", since(start));
    return 0;
}
