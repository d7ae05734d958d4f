// The speakers on SDL2_mixer: a mixer channel for the wave player, the mixer's music for the MIDI player,
// both driven from the device's own sound thread.

#include "sound/sdl/sdl_sound.h"

#include "run/thread_setup.h"

#include <SDL.h>
#include <SDL_mixer.h>
#ifdef PASTEURIZER_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace pasteurizer {

namespace {

namespace fs = std::filesystem;

// The mixer runs at the cue files' own format, so a cue goes out sample for sample as it was made.
constexpr int mixRate = 22050;
constexpr int mixChannels = 1;
constexpr int mixBufferFrames = 512;            // about 23 ms from a cue's start to the speakers
constexpr int waveChannel = 0;                  // the one mixer channel that is the wave player
constexpr int musicVolume = MIX_MAX_VOLUME / 2; // room for a wave cue on top of the MIDI tune

// General MIDI sound fonts as Debian installs them, most likely first.
constexpr std::array soundFonts{
    "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf3/default-GM.sf3",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",   "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/soundfonts/default.sf2",
};

/// Tells each problem once, in one line on standard error. Both the sound thread and the MIDI player's
/// helper thread report here.
class Reporter {
public:
    void once(const std::string& problem, const std::string& line) {
        const std::lock_guard lock(m_mutex);
        if (!m_told.insert(problem).second) {
            return;
        }
        std::fprintf(stderr, "pasteurizer-sim: %s\n", line.c_str());
        std::fflush(stderr);
    }

    /// Counts a problem as told: a line that covers several problems tells each of them.
    void told(const std::string& problem) {
        const std::lock_guard lock(m_mutex);
        m_told.insert(problem);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_told;
};

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string listOf(const std::vector<std::string>& items, std::string_view lastJoin) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += i + 1 == items.size() ? std::string(lastJoin) : std::string(", ");
        }
        out += items[i];
    }
    return out;
}

std::string folderList(const std::vector<fs::path>& folders) {
    std::vector<std::string> names;
    names.reserve(folders.size());
    for (const fs::path& folder : folders) {
        names.push_back(folder.string());
    }
    return names.empty() ? std::string("no folder") : listOf(names, " or ");
}

std::string notFoundLine(const std::vector<std::string>& files, const std::vector<fs::path>& folders) {
    return (files.size() == 1 ? "sound file " : "sound files ") + listOf(files, " and ") + " not found in " +
           folderList(folders) + (files.size() == 1 ? "; its cue stays silent" : "; their cues stay silent");
}

std::string unplayableLine(const std::vector<std::string>& files) {
    return (files.size() == 1 ? "sound file " : "sound files ") + listOf(files, " and ") +
           (files.size() == 1
                ? " cannot be played (not a sound file the mixer reads); its cue stays silent"
                : " cannot be played (not sound files the mixer reads); their cues stay silent");
}

/// The General MIDI sound font for FluidSynth. Left to itself SDL_mixer asks for a font Debian does not
/// ship and then blames a missing timidity.cfg; so the device names the installed one, unless the user
/// chose one in SDL_SOUNDFONTS. False when there is none.
bool chooseSoundFont() {
    if (const char* chosen = std::getenv("SDL_SOUNDFONTS"); chosen != nullptr && *chosen != '\0') {
        return true;
    }
    for (const char* font : soundFonts) {
        std::error_code error;
        if (fs::is_regular_file(font, error)) {
            Mix_SetSoundFonts(font);
            return true;
        }
    }
    return false;
}

// Each call wakes the sound thread. As an ordinary thread, woken, it would often take the caller's core
// at once, in the middle of the call, and the caller would then wait for its turn behind whatever else
// runs. As a batch thread it has the same share of the cores but waits for a free core or for the end of
// the caller's time slice: the call stays short, and the cue starts about as soon as an ordinary thread
// would start it (the sound benchmark times both).
void yieldToTheCaller() {
#ifdef __linux__
    const sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
#endif
}

#ifdef PASTEURIZER_HAVE_ALSA
// On a machine without a sound card ALSA prints a dozen lines of its own about cards it cannot find;
// the device says it once, in its own words.
void quietAlsa(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/, const char* /*fmt*/,
               ...) {}
#endif

/// The MIDI player. SDL_mixer resumes a MIDI file where it was halted, so each start takes a fresh copy
/// of the file; loading a copy reads the sound font and takes tens of milliseconds. A helper thread
/// therefore keeps the next copy ready and frees the used ones, and the sound thread only swaps them.
class MidiVoice {
public:
    MidiVoice(std::vector<fs::path> folders, Reporter& reporter, std::string file)
        : m_folders(std::move(folders))
        , m_reporter(reporter)
        , m_keepReady(std::move(file)) {
        m_used.reserve(8);
        m_freeing.reserve(8);
        m_helper = std::thread([this] {
            const ThreadScope scope;
            // Loading yields to the mixer and the window: it only has to be done before the next start.
            SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);
            run();
            SDL_TLSCleanup(); // what SDL keeps for a thread it did not start (its error text) goes with it
        });
    }

    ~MidiVoice() {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_one();
        m_helper.join();
        Mix_HaltMusic();
        for (Mix_Music* music : m_used) {
            Mix_FreeMusic(music);
        }
        Mix_FreeMusic(m_playing);
        Mix_FreeMusic(m_ready);
    }

    MidiVoice(const MidiVoice&) = delete;
    MidiVoice& operator=(const MidiVoice&) = delete;

    /// "Close", then play `file` from its start: at once when its copy is ready, else as soon as it is.
    void play(std::string_view file) {
        {
            const std::lock_guard lock(m_mutex);
            closeLocked();
            if (m_unplayable.contains(file)) {
                return;
            }
            if (m_keepReady != file) {
                m_keepReady.assign(file);
            }
            if (m_ready != nullptr && m_readyFile != m_keepReady) {
                m_used.push_back(std::exchange(m_ready, nullptr));
            }
            if (m_ready != nullptr) {
                startReadyLocked();
            } else {
                m_startWanted = true;
            }
        }
        m_wake.notify_one();
    }

    /// "Close": the tune stops, and a start still waiting for its file is dropped.
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            closeLocked();
        }
        m_wake.notify_one();
    }

private:
    void closeLocked() {
        m_startWanted = false;
        Mix_HaltMusic();
        if (m_playing != nullptr) {
            m_used.push_back(std::exchange(m_playing, nullptr));
        }
    }

    void startReadyLocked() {
        m_playing = std::exchange(m_ready, nullptr);
        m_startWanted = false;
        if (Mix_PlayMusic(m_playing, 1) != 0) {
            m_reporter.once("midi start", "the sound mixer could not start the MIDI file " +
                                              inQuotes(m_keepReady) + "; it stays silent");
        }
    }

    [[nodiscard]] bool needsCopyLocked() const {
        return m_ready == nullptr && !m_keepReady.empty() && !m_unplayable.contains(m_keepReady);
    }

    Mix_Music* load(const std::string& file) {
        const std::optional<fs::path> path = findSoundFile(file, m_folders);
        if (!path) {
            m_reporter.once("missing " + file, notFoundLine({inQuotes(file)}, m_folders));
            return nullptr;
        }
        Mix_Music* music = Mix_LoadMUS(path->c_str());
        if (music == nullptr) {
            m_reporter.once("unplayable " + file, unplayableLine({inQuotes(file)}));
        }
        return music;
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || !m_used.empty() || needsCopyLocked(); });
            if (m_quit) {
                return;
            }
            m_freeing.swap(m_used);
            const std::string file = needsCopyLocked() ? m_keepReady : std::string();
            lock.unlock();
            for (Mix_Music* music : m_freeing) {
                Mix_FreeMusic(music);
            }
            m_freeing.clear();
            Mix_Music* copy = file.empty() ? nullptr : load(file);
            lock.lock();
            if (file.empty()) {
                continue;
            }
            if (copy == nullptr) {
                m_unplayable.insert(file);
                if (m_keepReady == file) {
                    m_startWanted = false;
                }
            } else if (m_ready != nullptr || m_keepReady != file) {
                m_used.push_back(copy); // another file was asked for while this one loaded
            } else {
                m_ready = copy;
                m_readyFile = file;
                if (m_startWanted) {
                    startReadyLocked();
                }
            }
        }
    }

    const std::vector<fs::path> m_folders;
    Reporter& m_reporter;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::string m_keepReady;      // the file of which a fresh copy is kept ready
    bool m_startWanted = false;   // a start waits for its copy to load
    Mix_Music* m_ready = nullptr; // a fresh copy of m_readyFile, never played
    std::string m_readyFile;
    Mix_Music* m_playing = nullptr;
    std::vector<Mix_Music*> m_used;    // halted copies, for the helper to free
    std::vector<Mix_Music*> m_freeing; // the helper's own list while it frees them
    std::set<std::string, std::less<>> m_unplayable;
    std::thread m_helper; // last: it starts once everything above exists
};

} // namespace

class SdlSound::Device {
public:
    explicit Device(SdlSoundOptions options)
        : m_options(std::move(options))
        , m_sdlWasIdle(SDL_WasInit(SDL_INIT_EVERYTHING) == 0) {
#ifdef PASTEURIZER_HAVE_ALSA
        snd_lib_error_set_handler(&quietAlsa);
#endif
        // SDL's audio brings its event queue, which would catch Ctrl+C for a quit event nobody reads;
        // the window's toolkit keeps the signals.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            m_reporter.once("device", "no sound output could be started; the simulator runs without sound");
            return;
        }
        if (Mix_OpenAudioDevice(mixRate, AUDIO_S16SYS, mixChannels, mixBufferFrames, nullptr,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE) != 0) {
            const char* driver = SDL_GetCurrentAudioDriver();
            m_reporter.once("device", std::string("found no sound device to play on (audio driver ") +
                                          (driver != nullptr ? driver : "none") +
                                          "); the simulator runs without sound");
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        m_open = true;
        Mix_AllocateChannels(1);
        Mix_VolumeMusic(musicVolume);
        loadWaves();
        if (chooseSoundFont()) {
            Mix_Init(MIX_INIT_MID);
            m_midi = std::make_unique<MidiVoice>(m_options.folders, m_reporter, m_options.midiFile);
        } else {
            m_reporter.once("sound font",
                            "no General MIDI sound font found (Debian package timgm6mb-soundfont); "
                            "MIDI files stay silent");
        }
    }

    ~Device() {
        m_midi.reset();
        if (m_open) {
            Mix_HaltChannel(-1);
            for (const WaveFile& wave : m_waves) {
                Mix_FreeChunk(wave.chunk);
            }
            Mix_CloseAudio();
            Mix_Quit();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        // When the device was SDL's only user, SDL goes too, with what it keeps for each thread.
        if (m_sdlWasIdle && SDL_WasInit(SDL_INIT_EVERYTHING) == 0) {
            SDL_Quit();
        }
#ifdef PASTEURIZER_HAVE_ALSA
        snd_lib_error_set_handler(nullptr);
#endif
    }

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    /// Makes the mixer calls of one command.
    void run(const SoundCommand& command) {
        if (command.fileNameTooLong()) {
            const std::string shown = std::string(command.file().substr(0, 60)) + "...";
            m_reporter.once("long name " + shown,
                            "sound file name " + inQuotes(shown) + " is too long; its cue stays silent");
        }
        switch (command.kind) {
        case SoundCommand::Kind::PlayWave:
            if (command.fileNameTooLong()) {
                stop(SoundInstance::MMCWave);
            } else {
                playWave(command.file(), command.plays);
            }
            break;
        case SoundCommand::Kind::PlayMidi:
            if (command.fileNameTooLong()) {
                stop(SoundInstance::MMCMidi);
            } else {
                playMidi(command.file());
            }
            break;
        case SoundCommand::Kind::StopWave:
            stop(SoundInstance::MMCWave);
            break;
        case SoundCommand::Kind::StopMidi:
            stop(SoundInstance::MMCMidi);
            break;
        }
    }

    /// Tells, once, that calls were dropped because the sound thread fell behind.
    void tellDropped(std::uint64_t dropped) {
        if (dropped > 0) {
            m_reporter.once("dropped", "the sound output fell behind the program; the oldest waiting "
                                       "sound calls were dropped");
        }
    }

private:
    void playWave(std::string_view file, int plays) {
        if (!m_open) {
            return;
        }
        Mix_Chunk* chunk = waveOf(file);
        if (chunk == nullptr || plays < 1) {
            Mix_HaltChannel(waveChannel); // the "Close" before a silent cue still ends the one playing
            return;
        }
        // Starting a channel that plays replaces its sound in the same step: no gap, no overlap.
        if (Mix_PlayChannel(waveChannel, chunk, plays - 1) < 0) {
            m_reporter.once("wave start", "the sound mixer could not start a wave cue; cues stay silent");
        }
    }

    void playMidi(std::string_view file) {
        if (m_midi) {
            m_midi->play(file);
        }
    }

    void stop(SoundInstance instance) {
        if (!m_open) {
            return;
        }
        if (instance == SoundInstance::MMCWave) {
            Mix_HaltChannel(waveChannel);
        } else if (m_midi) {
            m_midi->stop();
        }
    }

    struct WaveFile {
        std::string name;
        Mix_Chunk* chunk; // nullptr: missing or unplayable, the cue is silent
    };

    void loadWaves() {
        std::vector<std::string> missing;
        std::vector<std::string> unplayable;
        for (const std::string& name : m_options.waveFiles) {
            m_waves.push_back({name, load(name, missing, unplayable)});
        }
        // A missing MIDI file joins the same line; the MIDI player then does not tell it again.
        if (!m_options.midiFile.empty() && !findSoundFile(m_options.midiFile, m_options.folders)) {
            missing.push_back(inQuotes(m_options.midiFile));
            m_reporter.told("missing " + m_options.midiFile);
        }
        if (!missing.empty()) {
            m_reporter.once("missing at start", notFoundLine(missing, m_options.folders));
        }
        if (!unplayable.empty()) {
            m_reporter.once("unplayable at start", unplayableLine(unplayable));
        }
    }

    Mix_Chunk* load(std::string_view name, std::vector<std::string>& missing,
                    std::vector<std::string>& unplayable) {
        const std::optional<fs::path> path = findSoundFile(name, m_options.folders);
        if (!path) {
            missing.push_back(inQuotes(name));
            return nullptr;
        }
        Mix_Chunk* chunk = Mix_LoadWAV(path->c_str());
        if (chunk == nullptr) {
            unplayable.push_back(inQuotes(name));
        }
        return chunk;
    }

    // The loaded file of a cue. A name not loaded at start-up is loaded now, once.
    Mix_Chunk* waveOf(std::string_view name) {
        for (const WaveFile& wave : m_waves) {
            if (wave.name == name) {
                return wave.chunk;
            }
        }
        std::vector<std::string> missing;
        std::vector<std::string> unplayable;
        Mix_Chunk* chunk = load(name, missing, unplayable);
        m_waves.push_back({std::string(name), chunk});
        if (!missing.empty()) {
            m_reporter.once("missing " + std::string(name), notFoundLine(missing, m_options.folders));
        }
        if (!unplayable.empty()) {
            m_reporter.once("unplayable " + std::string(name), unplayableLine(unplayable));
        }
        return chunk;
    }

    SdlSoundOptions m_options;
    bool m_sdlWasIdle; // no part of the program used SDL before the device
    Reporter m_reporter;
    bool m_open = false;
    std::vector<WaveFile> m_waves;
    std::unique_ptr<MidiVoice> m_midi;
};

SdlSound::SdlSound(SdlSoundOptions options)
    : m_device(std::make_unique<Device>(std::move(options)))
    , m_queue(std::make_unique<SoundCommandQueue>()) {
    m_soundThread = std::thread([this] {
        const ThreadScope scope;
        yieldToTheCaller();
        while (m_queue->waitForCommand()) {
            while (const std::optional<SoundCommand> command = m_queue->take()) {
                m_device->run(*command);
            }
            m_device->tellDropped(m_queue->dropped());
        }
        SDL_TLSCleanup(); // what SDL keeps for a thread it did not start (its error text) goes with it
    });
}

SdlSound::~SdlSound() {
    m_queue->close();
    m_soundThread.join();
}

void SdlSound::PlayWaveCue(std::string_view file, int plays, CueForm /*form*/) {
    m_queue->post(SoundCommand::playWave(file, plays));
}

void SdlSound::PlayMidiFile(std::string_view file) {
    m_queue->post(SoundCommand::playMidi(file));
}

void SdlSound::StopSound(SoundInstance instance) {
    m_queue->post(SoundCommand::stop(instance == SoundInstance::MMCWave ? SoundCommand::Kind::StopWave
                                                                        : SoundCommand::Kind::StopMidi));
}

} // namespace pasteurizer
