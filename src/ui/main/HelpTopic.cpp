/*
 * Holds the text of the in-app help as a fixed list of topics, each made of an id, further strings
 * and a run of sections with or without a heading. The helpers section and lines build the
 * sections, buildTopics puts them together in one long sequence, and all runs it on first use and
 * keeps the result. find searches that same kept list, so its pointers and the reference from all
 * lead to the same objects. Apart from the version line the content is typed by hand, so counts
 * and ranges in it must be edited when the program changes.
 */
#include "ui/main/HelpTopic.h"

#include "ui/main/HelpView.h"

namespace kalmo {

namespace {

// Each call draws a random UUID, so two sections with equal text still differ by id. The ids are
// new in every run of the program and must not be stored. Heading and lines are taken by value and
// moved into the result.
HelpSection section(std::optional<QString> heading, QStringList lines) {
    return {QUuid::createUuid(), std::move(heading), std::move(lines)};
}

// Wraps text that stands without a heading. The absent heading is nullopt, not an empty string, so
// code that shows a section can tell the two apart.
HelpSection lines(QStringList lines) { return section(std::nullopt, std::move(lines)); }

// Topics end up in the order of the push_back calls. In the lists a comma ends an entry, while
// literals that merely follow one another are joined by the compiler; a lost comma therefore
// merges two entries without an error, and a continued literal needs its space at the break. The
// bullets and ellipses are typed characters, and QString reads char literals as UTF-8, so the
// source must stay saved in that encoding.
std::vector<HelpTopic> buildTopics() {
    std::vector<HelpTopic> t;
    // The version line is fetched while the list is being built, so its text is fixed from the
    // first call of all onwards.
    t.push_back({"overview", "Overview", "rectangle.on.rectangle",
                 {lines({"**Preview** (green) is what you are preparing; **Program** (red) is what is on air.",
                         "Click a tile to load it into Preview. **CUT** switches to it at once, **FADE** cross-fades "
                         "over the show's default fade duration; both swap the old Program into Preview."}),
                  section("Quick tour",
                          {"• The **input strip** along the bottom holds one tile per source.",
                           "• The two **DSK** panes show the content buses for confidence monitors.",
                           "• The **scenes bar** recalls saved looks with one click.",
                           "• The **toolbar** at the top opens outputs, audio, MIDI, PTZ and the other settings."}),
                  lines({"Version " + HelpView::versionLine()})}});
    // The count in the lead line, four dashed tiles, is matched by four bullets below it: Camera,
    // Network, Media and Audio. Adding or dropping a kind of source means changing both.
    t.push_back({"inputs", "Input Strip", "square.grid.2x2",
                 {section("Adding sources",
                          {"Four dashed tiles at the end of the strip add new inputs.",
                           "• **Camera** adds a camera or capture card.",
                           "• **Network** adds an NDI or OMT source; the same source may be added more than once.",
                           "• **Media** adds a video file or a still image.",
                           "• **Audio** adds an audio input device."}),
                  section("Tile controls",
                          {"• **M** mutes the input's audio.",
                           "• **1 / 2 / 3** route the input directly to outputs 1 to 3.",
                           "• **D1 / D2** assign the input to DSK 1 or DSK 2.",
                           "• The red dot arms ISO recording; it is offered on live sources only.",
                           "• Click the tile to load it into Preview; ✕ removes it."}),
                  section("Right-click a tile for",
                          {"• The aspect mode and the crop editor.",
                           "• **Refresh Source** to reconnect the input.",
                           "• **Audio Settings…** with the delay and the exclusion from the main output, for NDI "
                           "sources and audio devices."})}});
    // Six literals make four entries here: the first two stand alone, and the third and fourth are
    // each split in two with a space before the break.
    t.push_back({"dsk", "DSK 1 & 2", "square.stack.3d.up",
                 {lines({"DSK 1 and DSK 2 are two independent content buses, each shown in its own pane.",
                         "Route them to numbered outputs; they are never keyed over Program.",
                         "Use them as presenter confidence monitors, with the countdown timer over or in place "
                         "of their picture.",
                         "Assign an input with its tile's **D1** / **D2** keys or over OSC and MIDI. Recalling a "
                         "scene leaves the DSK assignments alone unless the scene recorded them."})}});
    // The bullets finish the sentence begun by the entry that ends in a colon. They carry
    // semicolons up to the last, which has the full stop, so a new bullet has to keep that
    // pattern.
    t.push_back({"scenes", "Scenes", "bookmark",
                 {lines({"Scenes are named looks you recall with one click.",
                         "Add one with **+** and set it up with its gearwheel:",
                         "• the source it takes to Program;",
                         "• **Record current output** to store the present PIP and DSK layout;",
                         "• the fade duration (0 makes a cut) and a chroma-key configuration;",
                         "• MIDI learn, to recall the scene from a controller."})}});
    // The 32:9 figure is two 16:9 pictures side by side, 16 plus 16 over 9. The 2 x 4K mode is
    // described under Canvas mode and again in the last section, so a change to it touches both
    // texts.
    t.push_back({"outputs", "Outputs", "tv",
                 {lines({"Kalmo has five numbered outputs."}),
                  section("Per output",
                          {"• A screen to show the output full screen.",
                           "• Publishing as NDI and OMT source \"Kalmo Output N\".",
                           "• **Program** mode: a bus or a directly routed input.",
                           "• **Multiviewer** mode: a grid of 4, 8, 12 or 16 tiles beside Preview and Program."}),
                  section("Canvas mode",
                          {"HD and 4K are 16:9; 2 x 4K is a 32:9 canvas over outputs 1 and 2 with the background "
                           "loop. OMT is asked for a lighter stream in HD; NDI always sends at full bandwidth."}),
                  section("Frame rate",
                          {"Eight frame rates from 23.98 to 60, the NTSC ones at their exact fractional rates. A "
                           "change takes effect at once, except for a recording in progress."}),
                  section("2 x 4K resolution (Outputs)",
                          {"In 2 x 4K mode the network outputs and the recording send either 4K (the default) or "
                           "the full 2 x 4K canvas; screens always show the full canvas."})}});
    t.push_back({"pip", "Picture-in-Picture", "pip",
                 {lines({"The **Picture in Picture** window places and sizes the overlay of each slot.",
                         "A direct take fades out every active PIP."})}});
    // The slot range 1 to 5 is typed here and again in the osc topic under piptoggle; the two have
    // to agree.
    t.push_back({"lowerthirds", "Lower Thirds", "rectangle.bottomthird.inset.filled",
                 {lines({"A playlist of one-shot clips, each fixed to a PIP slot from 1 to 5.",
                         "**Play** fades the clip into its slot.",
                         "The clip's end or **Stop** fades it out and turns the slot off."})}});
    t.push_back({"recording", "Recording", "record.circle",
                 {lines({"**Record** asks for a folder the first time, then records Program and every armed ISO "
                         "input to separate files.",
                         "The format menu offers five ProRes qualities in `.mov`, and H.264 or H.265 in `.mp4`.",
                         "While recording, the **RECORDING mm:ss** readout shows the time recorded.",
                         "When a recording cannot start, the reason shows under the **Record** button.",
                         "Audio is recorded only from NDI sources and audio devices."})}});
    // The bold marks around STREAMING mm:ss open in one literal and close in the next. That works
    // because the pieces are joined before any code reads them, so the pair ends up within one
    // entry.
    t.push_back({"streaming", "Streaming (RTMP)", "dot.radiowaves.left.and.right",
                 {lines({"**Stream** sends Program to an RTMP ingest, independent of recording and of the network "
                         "outputs.",
                         "Set the server URL, the stream key and a quality preset in the settings; the **STREAMING "
                         "mm:ss** readout starts once the server confirms.",
                         "A stream that fails, or cannot start, shows **STREAM FAILED** under the button with the "
                         "reason; a click on it reopens the settings."})}});
    // A list of one entry still needs its braces, since section takes a string list and not a
    // single string.
    t.push_back({"audio", "Audio", "speaker.wave.2",
                 {section("Main output",
                          {"Audio follows Program on the output device chosen in **Audio Settings**, with a short "
                           "fade when a cut leaves playing media."}),
                  section("Headphones / Cue", {"An independent headphone or cue bus on its own device."}),
                  section("Per-input", {"Each input has its own delay and can be excluded from the main output."}),
                  section("Sync Test",
                          {"The sync test measures a camera's audio/video offset and applies it as that input's "
                           "delay."})}});
    // Focus control is described here, in the ptz topic and in the osc topic, so a change in how
    // it is operated may touch each of the three texts.
    t.push_back({"midi", "MIDI Mapping", "pianokeys",
                 {lines({"The **MIDI** window lists every binding."}),
                  section("Per input",
                          {"• **Direct** (red) takes the input to Program.",
                           "• **Preview** (green) loads it into Preview.",
                           "• **DSK 1 / DSK 2** (purple) assign it to a DSK bus."}),
                  section("Console & Scenes",
                          {"• Console triggers: **Cut**, **Fade** and **Record**.",
                           "• PTZ focus near and far act while the key is held; autofocus and manual focus too.",
                           "• Every scene can learn its own trigger.",
                           "• **Learn** binds the next message received; bindings are saved with the project."}),
                  section("Hardware profile",
                          {"The **Hardware Profile** panel applies the factory layout of the Tyst TY1500HD panel in "
                           "one click: take buttons 1 to 24 by input position, Cut, Fade, Record and the T-bar. It "
                           "is not saved with the project."})}});
    t.push_back({"ptz", "PTZ Cameras", "camera.aperture",
                 {lines({"Enter up to 8 VISCA-over-IP camera addresses, one per input position."}),
                  section("Which camera is being steered", {"The camera of the input in Preview is the one steered."}),
                  section("Joystick / focus",
                          {"Pan, tilt and zoom come from the panel's USB joystick; focus comes from MIDI "
                           "bindings."})}});
    // The layout differs from the other blocks, but the member order is the same. Its third string
    // equals that of the streaming topic, which does not disturb find, as that compares ids alone.
    // In the closing example the i is oscsend's type tag for an integer and the 2 is the argument,
    // so by the rule in the first section it means the same as /kalmo/play/2. Port 8000 appears in
    // both those places, and pipmix and pipmixtoggle under both Switching and PIP; edit such pairs
    // together.
    t.push_back(
        {"osc", "OSC Control", "dot.radiowaves.left.and.right",
         {lines({"Kalmo listens for OSC over UDP on the port shown in the toolbar (default **8000**); the "
                 "control-surface module uses the same surface.",
                 "Every address is `/kalmo/<action>`.",
                 "Numbered things take a 1-based index, either in the address (`/kalmo/play/2`) or as the single "
                 "argument (`/kalmo/play 2`)."}),
          section("Switching",
                  {"• `/kalmo/play n` takes input n to Program.", "• `/kalmo/preview n` loads input n into Preview.",
                   "• `/kalmo/cut` and `/kalmo/fade` switch Preview to Program.",
                   "• `/kalmo/fader v` moves the T-bar (0 to 1).",
                   "• `/kalmo/dsk1 n` and `/kalmo/dsk2 n` toggle input n on a DSK bus.",
                   "• `/kalmo/scene n` recalls scene n.",
                   "• `/kalmo/pipmix n` arms input n for PIP Mix; `/kalmo/pipmixtoggle` switches PIP Mix on or off."}),
          section("PIP",
                  {"• `/kalmo/piptoggle n` switches PIP slot n (1 to 5) on or off.",
                   "• `/kalmo/pipmix n` puts input n into both PIP Mix boxes.",
                   "• `/kalmo/pipmixtoggle` switches PIP Mix mode."}),
          section("Recording & music",
                  {"• `/kalmo/record` starts or stops recording.",
                   "• `/kalmo/recordprogramtoggle` switches whether Program itself is recorded.",
                   "• `/kalmo/startmusic` starts the music playlist.",
                   "• `/kalmo/musicstop` fades the music out and stops it.",
                   "• `/kalmo/musicplaysingle n` plays track n."}),
          section("Streaming & Lower Thirds",
                  {"• `/kalmo/streamstart` starts the stream with the saved settings.",
                   "• `/kalmo/streamstop` stops the stream.", "• `/kalmo/lowerthirdplay n` plays clip n.",
                   "• `/kalmo/lowerthirdstop n` stops clip n."}),
          section("Countdown timer",
                  {"• `/kalmo/timerstart` and `/kalmo/timerstop` run and stop the countdown.",
                   "• `/kalmo/timerpreset n` starts preset n.",
                   "• `/kalmo/timerdsk1` and `/kalmo/timerdsk2` show or hide the countdown on a DSK bus.",
                   "• `/kalmo/timerfullscreen` and `/kalmo/timerpip` choose how it is shown."}),
          section("PTZ focus",
                  {"• `/kalmo/ptzfocusnearstart`, `/kalmo/ptzfocusfarstart` start focusing near or far.",
                   "• `/kalmo/ptzfocusnearstop`, `/kalmo/ptzfocusfarstop` stop focusing.",
                   "• `/kalmo/ptzfocusauto` and `/kalmo/ptzfocusmanual` switch autofocus."}),
          section("Outbound feedback & tally",
                  {"Kalmo sends its state to every controller that has talked to it, unprompted, whenever it "
                   "changes:",
                   "• `/kalmo/state/program` and `/kalmo/state/preview`: the inputs on Program and Preview.",
                   "• `/kalmo/state/dsk1` and `/kalmo/state/dsk2`: the DSK assignments.",
                   "• `/kalmo/state/pip/n`: whether PIP slot n is on.",
                   "• `/kalmo/state/pipmixenabled` and `/kalmo/state/pipmixarmed`: PIP Mix.",
                   "• `/kalmo/state/recording`, `/kalmo/state/recordprogram` and `/kalmo/state/streamstatus`.",
                   "• `/kalmo/state/musicplaying` and `/kalmo/state/timerrunning`.",
                   "• `/kalmo/querystate`, `/kalmo/querytimerpresets` and `/kalmo/querymusictracks` ask for the "
                   "state, the timer presets and the music tracks at once.",
                   "Tally of Program and Preview also reaches NDI cameras and network tally listeners."}),
          section("Example", {"`oscsend localhost 8000 /kalmo/play i 2` takes input 2 to Program."})}});
    // This text leans on the osc topic: it speaks of the OSC port without giving its number, and
    // of the OSC surface without listing addresses. The figure of 155 presets is typed in, not
    // counted.
    t.push_back({"companion", "Companion Module", "app.connected.to.app.below.fill",
                 {lines({"Install the `companion-module-mervaloft-kalmo` module in the Bitfocus Companion "
                         "application.",
                         "Connect it with this computer's address and the OSC port; there is no pairing."}),
                  section("What it covers",
                          {"• Actions for switching, DSK, PIP, scenes, recording, streaming, music and the countdown.",
                           "• 155 ready-made presets.", "• Feedbacks that light buttons from Kalmo's state.",
                           "• Everything goes through the OSC surface.",
                           "• It reaches nothing beyond what OSC offers."})}});
    // The key combinations are plain text and are not taken from the menu's actions, so a changed
    // shortcut has to be changed here as well.
    t.push_back({"projects", "Save & Recall", "folder",
                 {lines({"**Save** writes the whole show to one JSON project file, with or without a folder of "
                         "copied media beside it.",
                         "**Recall** restores a saved show.",
                         "Output-device and headphone settings are not restored."}),
                  section("File menu",
                          {"• **New Show** (Ctrl+N) starts afresh after asking.",
                           "• **Save** (Ctrl+S) writes to the last file, or asks like Save As.",
                           "• **Save As…** (Shift+Ctrl+S) writes to a new file."})}});
    return t;
}

} // namespace

// The reference stays valid until the program shuts down, and the list is const, so callers may
// keep pointers to its topics.
const std::vector<HelpTopic>& HelpTopic::all() {
    // Initialised once, on the first call, even if several threads arrive together. The section
    // ids therefore stay the same for the whole run.
    static const std::vector<HelpTopic> topics = buildTopics();
    return topics;
}

// Returns the first topic whose id matches exactly, case included. Asked for dsk, it passes
// overview and inputs and stops at the third topic; asked for DSK, it reaches the end and gives
// null, which the caller must check. A second topic with an existing id could not be found this
// way.
const HelpTopic* HelpTopic::find(const QString& id) {
    for (const HelpTopic& topic : all())
        if (topic.id == id) return &topic;
    return nullptr;
}

} // namespace kalmo
