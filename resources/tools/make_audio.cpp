// Synthesises the client's audio clips and writes them as Ogg Vorbis:
// ten loopable music phrases (bgm1 … bgm10) and five effects (se1 … se5:
// chime, click, coin, sword, fanfare).
//
//   make_audio <output folder>     writes bgm1.ogg … bgm10.ogg, se1.ogg … se5.ogg
//
// The music is written in a small note notation below (one token per eighth
// note) and rendered with a few simple instruments. A phrase's tail wraps
// round to its start, so each clip loops without a click. 22,050 Hz mono
// keeps the files small. The clips are committed; the build never runs this.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Written out because standard C++ before C++20 has no constant for pi.
constexpr double kPi = 3.14159265358979323846;
// One rate serves both the renderers and the encoder. Second-to-sample conversions multiply by it,
// so changing it keeps the pitch and length of the clips but alters how many samples they hold.
constexpr int kRate = 22050;

using Buffer = std::vector<float>;

// Equal temperament around note 69 = 440 Hz: twelve notes double the frequency, so 81 gives 880 Hz
// and 60 about 261.6 Hz.
double midiHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Deterministic noise, so every run writes the same clips.
struct Noise {
    // The fixed seed and the caller's own instance make the sequence repeatable. A copied Noise
    // would replay the same values, so helpers take it by reference.
    std::uint32_t state = 0x1234567u;
    double next() {
        // A linear congruential step that relies on unsigned 32-bit wraparound as its modulus.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, the least random ones in such a generator, and maps the other 24
        // to -1 inclusive up to 1 exclusive.
        return (state >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
};

// ---------------------------------------------------------------- instruments

enum class Voice { Pluck, Bell, Brass, Flute, Pad, Bass, Organ };

// One sample of an instrument at time t seconds into a note of `dur` seconds.
double voiceSample(Voice v, double f, double t, double dur) {
    // Full level until `dur`, then a straight fall to zero over `rel` seconds. With dur 0.5 and
    // rel 0.08, t = 0.54 gives 0.5. The caller has to keep sampling past `dur` for this fade to be
    // heard.
    auto release = [&](double rel) { return t < dur ? 1.0 : std::max(0.0, 1.0 - (t - dur) / rel); };
    // A linear rise from zero over `a` seconds, so that a note does not start with a jump that
    // would be heard as a click.
    auto attack = [&](double a) { return std::min(1.0, t / a); };
    switch (v) {
        case Voice::Pluck: {
            double s = 0;
            // Higher partials start weaker and die faster, like a plucked string: partial 1 decays
            // at 4.3 per second, partial 6 at 13.3.
            for (int k = 1; k <= 6; ++k)
                s += std::sin(2 * kPi * f * k * t) * std::exp(-t * (2.5 + k * 1.8)) / std::pow(k, 1.3);
            return s * attack(0.003) * release(0.08);
        }
        case Voice::Bell: {
            double env = std::exp(-t * 2.6);
            // Frequency modulation at 3.5 times the pitch gives the inharmonic, metallic partials.
            // The modulation decays faster than the envelope (4.0 against 2.6), so the strike is
            // bright and the ring becomes purer.
            double mod = 2.2 * std::exp(-t * 4.0) * std::sin(2 * kPi * f * 3.5 * t);
            return 0.8 * std::sin(2 * kPi * f * t + mod) * env * attack(0.002) * release(0.3);
        }
        case Voice::Brass: {
            // The vibrato factor fades in over the first third of a second, leaving the attack
            // steady.
            double vib = 1.0 + 0.004 * std::sin(2 * kPi * 5.5 * t) * std::min(1.0, t * 3);
            // Falls from 1.0 towards 0.55. Partial k is weighted by bright^(k-1)/k, so the note
            // opens like a sawtooth and then loses its upper partials while the fundamental keeps
            // its strength.
            double bright = 0.55 + 0.45 * std::exp(-t * 3.0);
            double s = 0;
            for (int k = 1; k <= 7; ++k) s += std::sin(2 * kPi * f * vib * k * t) * std::pow(bright, k - 1) / k;
            return 0.7 * s * attack(0.035) * release(0.09);
        }
        case Voice::Flute: {
            double vib = 1.0 + 0.005 * std::sin(2 * kPi * 5.0 * t) * std::min(1.0, t * 2);
            double s = std::sin(2 * kPi * f * vib * t) + 0.18 * std::sin(4 * kPi * f * vib * t) +
                       0.06 * std::sin(6 * kPi * f * vib * t);
            return 0.8 * s * attack(0.05) * release(0.12);
        }
        case Voice::Pad: {
            // Two copies of the pitch, 0.3% flat and 0.3% sharp, beat slowly against each other.
            // At 220 Hz they are 1.32 Hz apart.
            double s =
                std::sin(2 * kPi * f * 0.997 * t) + std::sin(2 * kPi * f * 1.003 * t) + 0.3 * std::sin(4 * kPi * f * t);
            return 0.35 * s * attack(0.25) * release(0.4);
        }
        case Voice::Bass: {
            // The octave partial fades quickly, so the note has a defined start and then settles
            // to nearly a plain sine.
            double s = std::sin(2 * kPi * f * t) + 0.25 * std::sin(4 * kPi * f * t) * std::exp(-t * 6);
            return 0.9 * s * std::exp(-t * 1.2) * attack(0.006) * release(0.06);
        }
        case Voice::Organ: {
            // The harmonics have fixed weights and no decay, so the level holds until the release,
            // which suits chords lasting a whole bar.
            double s = std::sin(2 * kPi * f * t) + 0.5 * std::sin(4 * kPi * f * t) + 0.25 * std::sin(6 * kPi * f * t);
            return 0.45 * s * attack(0.02) * release(0.15);
        }
    }
    // Reached only by a value without a case above. A new Voice without its own case would
    // therefore render as silence.
    return 0;
}

// Seconds to render past the written end of a note. Each value must be at least the release time
// used in voiceSample, or the fade is cut while still audible: Pad has 0.5 for a release of 0.4,
// and the default 0.12 covers Brass at 0.09.
double tailSeconds(Voice v) {
    switch (v) {
        case Voice::Bell: return 1.2;
        case Voice::Pad: return 0.5;
        case Voice::Flute: return 0.15;
        case Voice::Organ: return 0.2;
        default: return 0.12;
    }
}

// Adds a note into `out` starting at `start` seconds. With `wrap` the part
// past the end continues at the start of the buffer (loopable phrases).
void addNote(Buffer& out, Voice v, double note, double start, double dur, double gain, bool wrap) {
    double f = midiHz(note);
    double total = dur + tailSeconds(v);
    if (v == Voice::Pluck || v == Voice::Bass) total = std::max(total, std::min(dur + 0.12, 2.0));
    // Indices are signed so that they compare cleanly with the size below. `start` must not be
    // negative, since nothing checks the lower bound.
    auto first = static_cast<long>(start * kRate);
    auto count = static_cast<long>(total * kRate);
    auto size = static_cast<long>(out.size());
    for (long i = 0; i < count; ++i) {
        long at = first + i;
        if (at >= size) {
            // Without wrap the rest of the note is dropped, so a one-shot effect keeps the length
            // its buffer was given.
            if (!wrap) break;
            // The modulo also handles a tail longer than the whole buffer. It needs a buffer that
            // is not empty.
            at %= size;
        }
        // Notes are summed without a limit, so overlapping voices may go beyond 1.0 here; finish()
        // brings the level back into range.
        out[at] += static_cast<float>(gain * voiceSample(v, f, double(i) / kRate, dur));
    }
}

// Mixes one drum hit into the loop. 'k' and 's' have their own sounds, and another character gives
// the short 'h' sound. Hits always wrap past the end, so `out` must not be empty.
void addDrum(Buffer& out, char kind, double start, double gain, Noise& noise) {
    auto first = static_cast<long>(start * kRate);
    auto size = static_cast<long>(out.size());
    double len = kind == 'k' ? 0.25 : kind == 's' ? 0.18 : 0.05;
    // Filter memory with two uses: the smoothed noise for 's', and the previous noise value for
    // 'h'.
    double lowpass = 0;
    for (long i = 0; i < long(len * kRate); ++i) {
        double t = double(i) / kRate;
        double s = 0;
        if (kind == 'k') {
            // This frequency term starts at 135 Hz and falls towards 45, which gives the hit its
            // downward thump.
            double f = 45 + 90 * std::exp(-t * 30);
            s = std::sin(2 * kPi * f * t) * std::exp(-t * 14);
        } else if (kind == 's') {
            // A one-pole low-pass moves halfway to each new noise value, taking the edge off the
            // hiss before the 190 Hz body is added.
            lowpass += 0.5 * (noise.next() - lowpass);
            s = (0.6 * lowpass + 0.35 * std::sin(2 * kPi * 190 * t)) * std::exp(-t * 22);
        } else {
            double n = noise.next();
            // Subtracting the previous value is a simple high-pass, which leaves mainly the
            // sizzle.
            s = (n - lowpass) * 0.5 * std::exp(-t * 70);
            lowpass = n;
        }
        out[(first + i) % size] += static_cast<float>(gain * s);
    }
}

// ---------------------------------------------------------------- notation

// A scale as semitone steps from the key's root.
using Scale = std::vector<int>;
const Scale kMajor{0, 2, 4, 5, 7, 9, 11};
const Scale kMinor{0, 2, 3, 5, 7, 8, 10};
const Scale kHarmonicMinor{0, 2, 3, 5, 7, 8, 11};
const Scale kDorian{0, 2, 3, 5, 7, 9, 10};
const Scale kMixolydian{0, 2, 4, 5, 7, 9, 10};

// Semitones above the root of scale degree `deg` (1-based, any octave).
int degreeSemitones(const Scale& s, int deg) {
    int d = deg - 1;
    // C++ division truncates towards zero, so negative degrees need their own rounding down to
    // keep idx within 0..6. In major, "1'" is degree 8: d = 7, octave 1, index 0, giving 12. "5,"
    // is degree -2: d = -3, octave -1, index 4, giving -12 + 7 = -5.
    int oct = d >= 0 ? d / 7 : -((-d + 6) / 7);
    int idx = d - oct * 7;
    return oct * 12 + s[idx];
}

// One phrase as data for renderTrack. The loop's length comes from bars times eighthsPerBar, not
// from the melody, so the melody needs that many tokens: 4 bars of 8 take 32.
struct Track {
    const char* name;
    int root;  // MIDI note of degree 1 of the melody's octave
    // Points at one of the scales above and does not own it. The scale needs seven steps, because
    // degreeSemitones counts seven degrees to the octave.
    const Scale* scale;
    double bpm;
    int eighthsPerBar;
    Voice lead;
    Voice chords;           // Pad holds the chord; Pluck or Bell arpeggiate it
    std::vector<int> bars;  // chord root degree per bar
    std::string melody;     // tokens: degree with ' (up) or , (down); "." holds; "-" rests
    std::string drums;      // per bar, one char per eighth: k s h -; empty for none
};

// Splits the melody into (eighth index, degree or 0 for rest, length in eighths).
struct Note {
    int at, degree, length;
};

// Spaces and bar lines take no time and are not checked against the bar length. "1 . - 2'" gives
// degree 1 at 0 for two eighths, a rest at 2, and degree 9 at 3 for one eighth.
std::vector<Note> parseMelody(const std::string& text) {
    std::vector<Note> notes;
    int pos = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '|') {
            ++i;
            continue;
        }
        if (c == '.') {
            // A hold after a rest, or before the first note, lengthens nothing, but the position
            // still moves on.
            if (!notes.empty() && notes.back().degree != 0) ++notes.back().length;
            ++pos;
            ++i;
            continue;
        }
        if (c == '-') {
            // The stored rest also ends the previous note, so that a following "." cannot stretch
            // it.
            notes.push_back({pos, 0, 1});
            ++pos;
            ++i;
            continue;
        }
        if (c < '1' || c > '7') {
            // Stops the whole program, since a mistyped token would otherwise shift every later
            // note.
            std::fprintf(stderr, "make_audio: bad melody token '%c'\n", c);
            std::exit(1);
        }
        int deg = c - '0';
        ++i;
        // Marks add up, so "1''" is two octaves above "1".
        while (i < text.size() && (text[i] == '\'' || text[i] == ',')) {
            deg += text[i] == '\'' ? 7 : -7;
            ++i;
        }
        notes.push_back({pos, deg, 1});
        ++pos;
    }
    return notes;
}

Buffer renderTrack(const Track& tr) {
    // A beat is a quarter note of 60 / bpm seconds, and an eighth is half of that: 0.3 s at 100
    // bpm.
    const double eighth = 30.0 / tr.bpm;
    const int totalEighths = int(tr.bars.size()) * tr.eighthsPerBar;
    // Rounded once for the whole phrase, so no error builds up from bar to bar. bgm1 has 32
    // eighths of 0.3 s, which is 9.6 s or 211,680 samples.
    Buffer out(static_cast<std::size_t>(std::lround(totalEighths * eighth * kRate)), 0.0f);
    const Scale& sc = *tr.scale;

    auto melody = parseMelody(tr.melody);
    for (const auto& n : melody) {
        if (n.degree == 0) continue;
        // Sounding 92% of the written length separates repeated notes.
        addNote(out, tr.lead, tr.root + degreeSemitones(sc, n.degree), n.at * eighth, n.length * eighth * 0.92, 0.34,
                true);
    }

    for (std::size_t b = 0; b < tr.bars.size(); ++b) {
        double barStart = b * tr.eighthsPerBar * eighth;
        int deg = tr.bars[b];
        // Chords sit an octave below the melody. Stacking degrees deg, deg + 2 and deg + 4 keeps
        // them in the scale: with root 72 in major, bar degree 1 gives 60, 64, 67 and degree 5
        // gives 67, 71, 74.
        int chordRoot = tr.root - 12 + degreeSemitones(sc, deg);
        std::vector<int> chord{chordRoot, tr.root - 12 + degreeSemitones(sc, deg + 2),
                               tr.root - 12 + degreeSemitones(sc, deg + 4)};
        double barLen = tr.eighthsPerBar * eighth;
        // Sustained voices hold the chord for nearly the whole bar; other voices are arpeggiated.
        if (tr.chords == Voice::Pad || tr.chords == Voice::Organ) {
            for (int n : chord) addNote(out, tr.chords, n, barStart, barLen * 0.98, 0.16, true);
        } else {
            // Arpeggio: up the chord and an octave, one note per eighth.
            const int pattern[] = {0, 1, 2, 3, 2, 1, 0, 1};
            // The pattern restarts in each bar, so a six-eighth bar plays only its first six
            // steps.
            for (int e = 0; e < tr.eighthsPerBar; ++e) {
                int p = pattern[e % 8];
                // Step 3 is not a chord index; it stands for the root one octave up.
                int n = p == 3 ? chord[0] + 12 : chord[p];
                // Each note lasts 1.6 eighths, so it overlaps the next and the arpeggio sounds
                // connected.
                addNote(out, tr.chords, n, barStart + e * eighth, eighth * 1.6, 0.14, true);
            }
        }
        // Bass: root on the downbeat, fifth halfway.
        addNote(out, Voice::Bass, chordRoot - 12, barStart, barLen * 0.48, 0.32, true);
        // Seven semitones make a perfect fifth. Both bass notes are a little shorter than half a
        // bar, which leaves room for their fades.
        addNote(out, Voice::Bass, chordRoot - 12 + 7, barStart + barLen / 2, barLen * 0.45, 0.26, true);
    }

    if (!tr.drums.empty()) {
        // One generator runs through the whole track, so successive hits differ while the rendered
        // track stays repeatable.
        Noise noise;
        for (int e = 0; e < totalEighths; ++e) {
            // The pattern repeats by its own length and is not tied to the bar, so a pattern of
            // another length would drift against it.
            char c = tr.drums[e % tr.drums.size()];
            double at = e * eighth;
            if (c == 'k') addDrum(out, 'k', at, 0.5, noise);
            if (c == 's') addDrum(out, 's', at, 0.32, noise);
            // The 'h' sound is layered under 'k' and 's' as well, keeping the pulse going through
            // the accents.
            if (c == 'h' || c == 'k' || c == 's') addDrum(out, 'h', at, 0.16, noise);
        }
    }
    return out;
}

// Scales to a peak of `peak` with a gentle soft clip.
void finish(Buffer& b, double peak) {
    // Starting just above zero avoids dividing by zero for a silent buffer, which then stays
    // silent.
    float m = 1e-6f;
    for (float s : b) m = std::max(m, std::fabs(s));
    // Dividing by tanh(1.2) makes the loudest sample land exactly on `peak`, while quieter ones
    // are lifted. At peak 0.7, a sample at half the maximum becomes about 0.45 instead of 0.35.
    for (float& s : b) s = static_cast<float>(peak * std::tanh(1.2 * s / m) / std::tanh(1.2));
}

// ---------------------------------------------------------------- effects

Buffer seChime() {
    Buffer b(std::size_t(kRate * 1.4), 0.0f);
    const int notes[] = {84, 88, 91, 96};
    // Four rising notes start 70 ms apart and ring over each other. The last has faded by about
    // 0.71 s, well inside the 1.4 s buffer.
    for (int i = 0; i < 4; ++i) addNote(b, Voice::Bell, notes[i], i * 0.07, 0.2, 0.5, false);
    return b;
}

Buffer seClick() {
    Buffer b(std::size_t(kRate * 0.07), 0.0f);
    Noise noise;
    for (std::size_t i = 0; i < b.size(); ++i) {
        double t = double(i) / kRate;
        // At the end of the 70 ms buffer the decay has reached about 0.00001, so the cut is not
        // heard.
        b[i] = static_cast<float>((std::sin(2 * kPi * 2200 * t) * 0.7 + noise.next() * 0.3) * std::exp(-t * 160));
    }
    return b;
}

Buffer seCoin() {
    Buffer b(std::size_t(kRate * 0.7), 0.0f);
    // The first four odd harmonics approximate a square wave. For the higher note, 88, the top one
    // is about 9,230 Hz, still below half the sample rate.
    auto squareish = [](double f, double t) {
        double s = 0;
        for (int k = 1; k <= 7; k += 2) s += std::sin(2 * kPi * f * k * t) / k;
        return s;
    };
    for (std::size_t i = 0; i < b.size(); ++i) {
        double t = double(i) / kRate;
        // The first note holds for 75 ms, then the higher one takes over and decays from that
        // moment.
        double s =
            t < 0.075 ? squareish(midiHz(83), t) * 0.8 : squareish(midiHz(88), t) * 0.8 * std::exp(-(t - 0.075) * 6.5);
        // A 2 ms ramp removes the click at the start.
        b[i] = static_cast<float>(s * std::min(1.0, t / 0.002));
    }
    addNote(b, Voice::Bell, 100, 0.08, 0.1, 0.25, false);
    return b;
}

Buffer seSword() {
    Buffer b(std::size_t(kRate * 0.8), 0.0f);
    Noise noise;
    // Swoosh: noise through a resonant filter whose centre sweeps up.
    double y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < std::size_t(kRate * 0.22); ++i) {
        double t = double(i) / kRate;
        double fc = 500 + 3500 * (t / 0.22);
        // The pole radius r sets how narrow the resonance is and must stay below 1, or the
        // filter's output would grow without end.
        double r = 0.97, w = 2 * kPi * fc / kRate;
        // A two-pole resonator: the new output depends on the last two, so y2 has to take y1
        // before y1 is overwritten.
        double y = noise.next() * (1 - r) + 2 * r * std::cos(w) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        // Half a sine, zero at both ends, so the swoosh swells and fades without a click.
        double env = std::sin(kPi * t / 0.22);
        // The factor 6 makes up for the input having been scaled down to 3% by (1 - r).
        b[i] += static_cast<float>(y * env * 6.0);
    }
    // The blade's ring: inharmonic partials that die away.
    const double partials[] = {1870, 2960, 4310, 5120};
    // The ring begins 60 ms before the swoosh ends, so both are added into the same samples.
    for (std::size_t i = std::size_t(kRate * 0.16); i < b.size(); ++i) {
        double t = double(i) / kRate - 0.16;
        double s = 0;
        for (int k = 0; k < 4; ++k) s += std::sin(2 * kPi * partials[k] * t) * std::exp(-t * (6 + 3 * k)) / (k + 1);
        b[i] += static_cast<float>(0.5 * s * std::min(1.0, t / 0.002));
    }
    return b;
}

Buffer seFanfare() {
    Buffer b(std::size_t(kRate * 1.9), 0.0f);
    const double step = 0.11;
    addNote(b, Voice::Brass, 67, 0.0, step * 0.8, 0.4, false);
    addNote(b, Voice::Brass, 67, step, step * 0.8, 0.4, false);
    addNote(b, Voice::Brass, 67, 2 * step, step * 0.8, 0.4, false);
    // Three short repeated notes lead to a long major chord at 0.33 s, with a low root and a bell
    // added on the same beat.
    for (int n : {72, 76, 79}) addNote(b, Voice::Brass, n, 3 * step, 1.1, 0.3, false);
    addNote(b, Voice::Brass, 48, 3 * step, 1.1, 0.3, false);
    addNote(b, Voice::Bell, 91, 3 * step, 0.4, 0.15, false);
    return b;
}

// ---------------------------------------------------------------- Ogg Vorbis

bool writeOgg(const std::filesystem::path& file, const Buffer& samples, float quality) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_audio: cannot write %s\n", file.c_str());
        return false;
    }
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 1, kRate, quality) != 0) {
        std::fprintf(stderr, "make_audio: encoder setup failed\n");
        std::fclose(out);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", file.stem().c_str());
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x51554f52);  // fixed serial: same input, same file
    ogg_packet header, comm, code;
    // A Vorbis stream must open with these three packets in this order. They are flushed to pages
    // before any sound is encoded, so that audio data begins on a fresh page.
    vorbis_analysis_headerout(&vd, &vc, &header, &comm, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comm);
    ogg_stream_packetin(&os, &code);
    ogg_page og;
    bool ok = true;
    // After the first failed write `ok` stays false and nothing more is written, but encoding runs
    // on to its normal end so the cleanup below is still reached.
    auto writePage = [&] {
        ok = ok && std::fwrite(og.header, 1, og.header_len, out) == std::size_t(og.header_len) &&
             std::fwrite(og.body, 1, og.body_len, out) == std::size_t(og.body_len);
    };
    while (ogg_stream_flush(&os, &og) != 0) writePage();

    std::size_t pos = 0;
    bool eos = false;
    while (!eos) {
        const std::size_t chunk = 1024;
        std::size_t n = std::min(chunk, samples.size() - pos);
        if (n == 0) {
            // Submitting zero samples tells the encoder that the input has ended. Without it the
            // last page would never be marked and the outer loop would not finish.
            vorbis_analysis_wrote(&vd, 0);
        } else {
            // The encoder owns this memory. It is filled first, and the call to
            // vorbis_analysis_wrote then says how much of it is valid.
            float** buf = vorbis_analysis_buffer(&vd, int(n));
            std::copy(samples.begin() + long(pos), samples.begin() + long(pos + n), buf[0]);
            vorbis_analysis_wrote(&vd, int(n));
            pos += n;
        }
        // Blocks do not match the chunks fed in: one chunk may complete none or several, so all
        // that are ready are drained before more input goes in.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) != 0) {
                ogg_stream_packetin(&os, &op);
                // Pages come out only when full or at the end of the stream, so most packets wait
                // here for later ones. The end mark on a page is what stops the outer loop.
                while (!eos && ogg_stream_pageout(&os, &og) != 0) {
                    writePage();
                    if (ogg_page_eos(&og) != 0) eos = true;
                }
            }
        }
    }
    // Released in reverse order of dependence: the encoder state refers to `vi`, so the info is
    // cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    // Buffered data may fail to reach the disk only at closing, so that result counts too. fclose
    // stands first so that it runs even after an earlier error.
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) std::fprintf(stderr, "make_audio: write error on %s\n", file.c_str());
    return ok;
}

// Entries are filled in by position, in the order of Track's fields. Long melodies are split into
// adjacent string literals, which the compiler joins into one.
std::vector<Track> tracks() {
    return {
        // bgm1: the town — a warm, walking theme.
        {"bgm1",
         72,
         &kMajor,
         100,
         8,
         Voice::Pluck,
         Voice::Pad,
         {1, 6, 4, 5},
         "5 . 3 . 1' . 7 6 | 6 . 4 . 1' . 7 6 | 4 . 6 . 1' . 2' 1' | 7 . 5 . 2 . - -",
         ""},
        // bgm2: out on the field — bright and moving.
        {"bgm2",
         74,
         &kMajor,
         132,
         8,
         Voice::Flute,
         Voice::Pluck,
         {1, 5, 6, 4, 1, 5, 4, 5},
         "1 . 2 3 5 . 3 . | 2 . 7, . 5, . - - | 3 . 4 5 6 . 5 . | 4 . 3 . 4 5 . . |"
         "1 . 2 3 5 . 1' . | 7 . 6 . 5 . 2 . | 6 . 5 . 4 . 3 . | 2 . . . 5, . . .",
         "k-h-s-h-"},
        // bgm3: the dungeon — slow, low and uneasy.
        {"bgm3",
         62,
         &kHarmonicMinor,
         72,
         8,
         Voice::Bell,
         Voice::Pad,
         {1, 6, 4, 5},
         "1 . . 3 2 . 1 . | 6, . . 1 7, . . . | 4 . . 3 2 . 1 . | 7, . . . 5, . . .",
         ""},
        // bgm4: battle — fast minor with drums.
        {"bgm4",
         69,
         &kHarmonicMinor,
         152,
         8,
         Voice::Brass,
         Voice::Pluck,
         {1, 1, 6, 6, 4, 4, 5, 5},
         "1 . 1 . 3 . 5 . | 4 . 3 . 2 . 7, . | 1 . 1 . 3 . 6 . | 5 . 4 . 3 . . . |"
         "6 . 5 . 4 . 3 . | 2 . 3 . 4 . 6 . | 5 . 4 . 3 . 2 . | 7, . . . 5, . . .",
         "k-hsk-hs"},
        // bgm5: the guild hall — a waltz.
        {"bgm5",
         70,
         &kMajor,
         150,
         6,
         Voice::Flute,
         Voice::Pluck,
         {1, 4, 5, 1, 6, 2, 5, 1},
         "5 . . . 3 4 | 6 . . . 5 4 | 2 . . . 7, 1 | 3 . . . - - |"
         "1' . . . 6 7 | 2' . 1' . 6 . | 5 . 4 . 2 . | 1 . . . - -",
         ""},
        // bgm6: the shop — light and cheerful.
        {"bgm6",
         76,
         &kMixolydian,
         120,
         8,
         Voice::Bell,
         Voice::Pluck,
         {1, 7, 4, 1},
         "1 3 5 3 6 5 3 . | 2 4 7 4 6 . 5 . | 1 3 6 5 4 3 2 . | 3 . 1 . 5, . - -",
         "-hkh-hkh"},
        // bgm7: the castle — stately brass over an organ.
        {"bgm7",
         67,
         &kMajor,
         84,
         8,
         Voice::Brass,
         Voice::Organ,
         {1, 4, 6, 5},
         "1 . . 5, 1 . 3 . | 4 . . 3 2 . 1 . | 6, . 1 . 3 . 2 1 | 5, . . . 7, . . .",
         "k---s---"},
        // bgm8: night — calm, wide and quiet.
        {"bgm8",
         69,
         &kDorian,
         66,
         8,
         Voice::Flute,
         Voice::Pad,
         {1, 4, 1, 7},
         "5 . . . 4 . 3 . | 4 . . . . . 6, . | 1 . . 2 3 . 5 . | 4 . . . . . . .",
         ""},
        // bgm9: the boss — driving and dark.
        {"bgm9",
         64,
         &kMinor,
         168,
         8,
         Voice::Brass,
         Voice::Organ,
         {1, 1, 7, 7, 6, 6, 5, 5},
         "1 1 - 1 2 . 3 . | 2 . 1 . 7, . 5, . | 7, 7, - 7, 1 . 2 . | 1 . 7, . 6, . 7, . |"
         "6, 6, - 6, 7, . 1 . | 3 . 2 . 1 . 6, . | 5, . 6, . 7, . 2 . | 5 . . . 7 . . .",
         "kkhskkhs"},
        // bgm10: victory — a short triumphant loop.
        {"bgm10",
         72,
         &kMajor,
         126,
         8,
         Voice::Brass,
         Voice::Pluck,
         {1, 4, 5, 1},
         "5, . 1 . 3 . 5 . | 6 . 5 . 4 . 6 . | 5 . 3 . 2 . 7, . | 1' . . . 5 . . .",
         "k-h-s-hh"},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. Asking for help exits
    // with 0, a wrong argument count with 2.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr, "usage: make_audio <output folder>\n  writes bgm1-bgm10 and se1-se5 as Ogg Vorbis\n");
        return argc == 2 ? 0 : 2;
    }
    std::filesystem::path dir = argv[1];
    std::error_code ec;
    // A folder that already exists is not an error, so the tool can be run again over its earlier
    // output.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "make_audio: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    bool ok = true;
    for (const auto& tr : tracks()) {
        Buffer b = renderTrack(tr);
        finish(b, 0.7);
        // writeOgg stands before `&& ok`, so one failed file does not stop the remaining clips
        // from being written.
        ok = writeOgg(dir / (std::string(tr.name) + ".ogg"), b, 0.0f) && ok;
    }
    struct Effect {
        const char* name;
        Buffer (*make)();
    };
    const Effect effects[] = {
        {"se1", seChime}, {"se2", seClick}, {"se3", seCoin}, {"se4", seSword}, {"se5", seFanfare}};
    for (const auto& e : effects) {
        Buffer b = e.make();
        // Effects are brought to a slightly higher peak than the music and encoded at a higher
        // quality.
        finish(b, 0.75);
        ok = writeOgg(dir / (std::string(e.name) + ".ogg"), b, 0.2f) && ok;
    }
    return ok ? 0 : 1;
}
