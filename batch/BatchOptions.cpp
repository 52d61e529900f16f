/*
 * Turns the command line into the BatchOptions that a run works from, and writes the help for it.
 * One set of option definitions serves both, so what is parsed and what the help lists come from
 * the same place. Parsing settles help and version first, then collects the picture and video
 * choices as text and applies them to the deck options in one call. The run's own settings and the
 * decks follow. A command line refused here ends in an EUsage exception, not in an exit.
 */
#include "BatchOptions.h"

#include <QCommandLineParser>
#include <optional>

#include "DeckKind.h"

namespace vistrello::batch {

namespace {

constexpr const char* kDeckArgument = "A presentation, or a folder of presentations.";

// Members are initialised in the order they are declared, and the order matters: `listed` copies
// the options above it, and the constructor body reads `listed` and `description`. A new option
// has to be declared above `listed` and added to it, or the parser does not know it and asking for
// it finds nothing.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption output{"output", "Put each deck's folder of pictures in DIR.", "DIR"};
    // The last argument is a real default: value() returns "Image_" when the option is absent,
    // while isSet() stays false.
    QCommandLineOption prefix{"prefix", "Begin every picture's name with TEXT (default Image_).",
                              "TEXT", "Image_"};
    // The default is only told in the text here. Without the option no value exists, and the
    // absence itself is passed on.
    QCommandLineOption size{"size",
                            "The pictures' size, the slide letterboxed where its shape is\n"
                            "another (default: 1080 high, as wide as the slide).",
                            "WxH"};
    QCommandLineOption width{"width",
                             "The pictures' width; their height follows the slide's shape.", "W"};
    QCommandLineOption height{"height",
                              "The pictures' height; their width follows the slide's shape.", "H"};
    QCommandLineOption format{"format", "The pictures' format: jpeg (default), png or webp.",
                              "FORMAT"};
    QCommandLineOption quality{"quality",
                               "JPEG or WebP quality from 1 to 100 (default 100 for JPEG, 90 for\n"
                               "WebP), or lossless for WebP.",
                               "Q"};
    QCommandLineOption slides{
        "slides", "Only these slides' pictures, for instance 1,3-5,8- (8 to the end).", "LIST"};
    QCommandLineOption hidden{
        "hidden", "include (default) or skip the slides the deck hides from its show.", "WHAT"};
    QCommandLineOption jobs{"jobs", "Convert N decks at once (default: the processors it may use).",
                            "N"};
    QCommandLineOption overwrite{"overwrite",
                                 "Redo a deck whose folder holds another run's pictures."};
    // The default is text like a typed value, so "60" goes through the same conversion and limit
    // check.
    QCommandLineOption timeout{"timeout",
                               "Fail a deck not done in SECONDS, and 5 s more for each of its\n"
                               "slides or pictures (default 60).",
                               "SECONDS", "60"};
    QCommandLineOption maxMemory{"max-memory",
                                 "Fail a deck whose office needs more memory than SIZE, in MiB\n"
                                 "or with M or G after it (default 2G).",
                                 "SIZE", "2G"};
    QCommandLineOption steps{"steps",
                             "A picture of every step of each slide: as it opens, then after each\n"
                             "click, once its effects have played (PREFIX001_00.jpg, ...)."};
    QCommandLineOption video{"video",
                             "A video of each deck's show as it plays, OUTPUT/DECK.mp4, in place\n"
                             "of pictures: each slide for its own time, with its transitions and\n"
                             "effects."};
    QCommandLineOption videoFormat{"video-format", "The video's format: mp4 (default) or webm.",
                                   "FORMAT"};
    QCommandLineOption fps{"fps", "The video's frames a second, from 1 to 60 (default 30).", "N"};
    QCommandLineOption clickSeconds{
        "click-seconds",
        "Where the show waits for a click, click once it has been idle\nSECONDS (default 2).",
        "SECONDS"};
    QCommandLineOption maxVideoSeconds{
        "max-video-seconds", "Fail a deck whose show plays longer than SECONDS (default 3600).",
        "SECONDS"};
    QCommandLineOption mute{"mute", "A video with no sound track, and no sound server for it."};
    QCommandLineOption json{"json", "Print one JSON object per deck on standard output."};
    QCommandLineOption quiet{"quiet", "Print nothing but errors."};
    QCommandLineOption recursive{"recursive",
                                 "Read the folders in a folder DECK too, mirrored under --output."};
    QCommandLineOption help{"help", "Show this help and exit."};
    QCommandLineOption version{"version", "Show the version and exit."};

    const QList<QCommandLineOption> listed{
        output,          prefix, size,      width,     height, format,      quality,   slides,
        hidden,          jobs,   overwrite, steps,     video,  videoFormat, fps,       clickSeconds,
        maxVideoSeconds, mute,   timeout,   maxMemory, json,   quiet,       recursive, help,
        version};
    const std::string description =
        "Turns every slide of each presentation into a picture, as its full-screen slide\n"
        "show shows it, on private screens of its own. A presentation is known by its\n"
        "content, whatever its name:\n" +
        impress::deckKindLines("  ") +
        "A folder DECK stands for the files directly in it named as these are, in name\n"
        "order.";

    Parser() {
        parser.setApplicationDescription(QString::fromStdString(description));
        // All the names are long ones, so "-jobs" is read as "--jobs" and not as the bundled
        // letters j, o, b and s.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions(listed);
        parser.addPositionalArgument("DECK", kDeckArgument, "DECK...");
    }
};

}  // namespace

// `arguments` comes without the program's name. `cores` counts only when --jobs is absent.
BatchOptions parseBatchOptions(const QStringList& arguments, int cores) {
    Parser p;
    // parse() takes the first entry for the program's name and skips it; without this one the
    // first real argument would be lost.
    QStringList withName{"vistrello-batch"};
    withName += arguments;
    // parse() hands an error back, where process() would print it and exit by itself.
    if (!p.parser.parse(withName)) throw EUsage(bytesOf(p.parser.errorText()));
    BatchOptions options;
    options.help = p.parser.isSet(p.help);
    options.version = p.parser.isSet(p.version);
    // Returns before any value is checked and before a deck is required, so "--help" alone is
    // enough. The other fields then keep their defaults.
    if (options.help || options.version) return options;
    if (p.parser.isSet(p.output)) options.output = bytesOf(p.parser.value(p.output));
    convert::AskedPictures asked;
    // Keeps an option that was not given (nullopt) apart from one given with an empty value.
    const auto given = [&](const QCommandLineOption& option) {
        return p.parser.isSet(option) ? std::optional(bytesOf(p.parser.value(option)))
                                      : std::nullopt;
    };
    asked.size = given(p.size);
    asked.width = given(p.width);
    asked.height = given(p.height);
    asked.prefix = bytesOf(p.parser.value(p.prefix));
    asked.steps = p.parser.isSet(p.steps);
    asked.format = given(p.format);
    asked.quality = given(p.quality);
    asked.slides = given(p.slides);
    asked.hidden = given(p.hidden);
    // "--video" alone gives mp4, and with "--video-format webm" it gives webm. A format without
    // --video is refused rather than ignored.
    if (p.parser.isSet(p.video))
        asked.video = given(p.videoFormat).value_or("mp4");
    else if (p.parser.isSet(p.videoFormat))
        throw EUsage("--video-format is for --video");
    asked.fps = given(p.fps);
    asked.clickSeconds = given(p.clickSeconds);
    asked.maxVideoSeconds = given(p.maxVideoSeconds);
    asked.mute = p.parser.isSet(p.mute);
    convert::DeckOptions& deck = options.deck;
    // `asked` has to be complete by this call, as nothing reads it afterwards.
    convert::applyAsked(asked, deck);
    // A count of 0 cores still gives one job. A larger number asked for is kept here; runBatch
    // lowers it when memory holds fewer converters.
    options.jobs = p.parser.isSet(p.jobs) ? positive(p.parser.value(p.jobs), "number of jobs")
                                          : std::max(1, cores);
    deck.overwrite = p.parser.isSet(p.overwrite);
    deck.timeout = positive(p.parser.value(p.timeout), "timeout");
    // The limit itself is accepted. The message spells the number out, so it has to change along
    // with kMostTimeout.
    if (deck.timeout > convert::kMostTimeout)
        throw EUsage("invalid timeout '" + bytesOf(p.parser.value(p.timeout)) +
                     "': it is at most 86400 seconds");
    deck.memory = mebibytes(p.parser.value(p.maxMemory));
    options.json = p.parser.isSet(p.json);
    options.quiet = p.parser.isSet(p.quiet);
    options.recursive = p.parser.isSet(p.recursive);
    for (const QString& deck : p.parser.positionalArguments())
        options.decks.push_back(bytesOf(deck));
    // Checked last, so a bad option value is reported before a missing deck.
    if (options.decks.empty()) throw EUsage("no deck given");
    return options;
}

// Parses nothing: the Parser is built only for its description and option list. The statuses 0, 1
// and 130 are runBatch's return values and must be kept in step with it.
std::string batchHelp() {
    const Parser p;
    return helpUnder(kUsageLine, p.description, p.listed, {{"DECK", kDeckArgument}}) +
           "\nExit status: 0 when every deck gave all its pictures, 1 when any deck failed,\n"
           "2 for a wrong command line, 130 when interrupted.\n";
}

}  // namespace vistrello::batch
