// Long scans through the real plug-in while a seeded random stream of
// messages hits the settings window, its buttons and the main window, and the
// host switches the filter off and on, hides the window, quits and loses
// images. Everything the host records is replayed against a model of the
// scan request and of the 64-slot history ring: each scan must end on one of
// its causes exactly where the model says, every step back must land where
// the ring says, a quit taken by a scan must reach the host's own loop with
// its exit code, and the frame callback must never be re-entered.
//
// VELTHANE_STORM_SEED replays a run; the seed is printed first.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "measure/comb_kernels.h"
#include "navigate/navigate.h"
#include "tests/common/comb_harness.h"
#include "tests/common/fatal_fault.h"
#include "tests/common/session.h"

namespace {

// Frames of 5 x 7 pixels: two row steps of 15 samples, three groups and three
// single samples each. Odd rows carry a stripe over flat even rows; most
// frames' stripe is faint noise, and at pseudo-random frames a strong one,
// which measures high against both its neighbours.
constexpr int W = 5, H = 7, GAIN = 12;

uint64_t mix(uint64_t seed, uint64_t n) { return Rng{seed ^ n * 0xD6E8FEB86659FD93ull}.next(); }

class StormClip final : public Clip {
public:
    StormClip(int frames, uint64_t seed) : Clip("storm", W, H, frames), seed_(seed) {}

    void read_frame(int n, PIXEL_YC *dst, int pitch) override {
        const short stripe = short(1000 + amplitude(n));
        for (int y = 0; y < H; ++y)
            std::fill_n(dst + y * pitch, W, PIXEL_YC{y % 2 ? stripe : short(1000), 0, 0});
    }

    // The value of frame n against frame n - 1, by the reference.
    int value(int n) {
        PIXEL_YC cur[W * H], prev[W * H];
        read_frame(n, cur, W);
        read_frame(n - 1, prev, W);
        return comb_difference_ref(cur, prev, H, W, W, GAIN);
    }

private:
    int amplitude(int n) const {
        const uint64_t h = mix(seed_, uint64_t(n));
        return h % 160 == 0 ? 200 + int(h >> 8 & 4095) % 3800 : int(h >> 20 & 31) % 24;
    }
    uint64_t seed_;
};

// What happened, in order, as the host's hooks and the driver saw it. `calls`
// is the number of window callback calls that had returned by then.
struct Event {
    enum Kind {
        render,       // a: frame
        rendered,     // a: frame, b: result
        fetch,        // a: frame, b: made missing
        set_frame,    // a: frame asked for, b: the host's frame before
        active,       // a: the filter switched on (1) or off (0)
        visible,      // a: the settings window shown (1) or hidden (0)
        threshold,    // a: the threshold slider's new value
        quit_posted,  // a: exit code
        quit_seen,    // a: exit code the host's own loop took
        title,        // a: the value shown, b: the frame of a progress title, or -1
    } kind;
    size_t calls;
    int a, b;
};

// The history ring as the plug-in keeps it.
struct Ring {
    int slot[HISTORY_SLOTS] = {};
    int head = 0, tail = 0;
    int dropped = 0;  // oldest entries dropped by a push into the full ring

    static int before(int i) { return (i + HISTORY_SLOTS - 1) % HISTORY_SLOTS; }
    int size() const { return (head - tail + HISTORY_SLOTS) % HISTORY_SLOTS; }
    void push(int n) {
        slot[head] = n;
        head = (head + 1) % HISTORY_SLOTS;
        if (head == tail) tail = (tail + 1) % HISTORY_SLOTS, ++dropped;
    }
    // Where stepping back from frame `current` lands; forgets as the plug-in does.
    int step_back(int current) {
        if (head == tail) return 0;
        int c;
        for (;;) {
            c = slot[before(head)];
            if (head == (tail + 1) % HISTORY_SLOTS) break;
            head = before(head);
            if (c < current) break;
        }
        return c;
    }
};

// How scans ended, for the report.
struct Tally {
    int scans = 0, threshold = 0, last_frame = 0, cancelled = 0, quit = 0, missing = 0;
    long long measured = 0;  // frames measured by scans
    int step_backs = 0;
};

// The plug-in's scan request and history, and the host's state as far as the
// plug-in sees it, advanced by the recorded events and window calls. Any
// difference from what was recorded is a failure, described in `error`.
class Model {
public:
    Model(StormClip &clip, int frames) : clip_(clip), frames_(frames) {}

    std::string error;
    Tally tally;
    int quit_code = -1;  // a WM_QUIT posted and not yet taken by the host's loop
    int ring_size() const { return ring_.size(); }
    int ring_dropped() const { return ring_.dropped; }
    int passes = 0;  // keys and wheel messages passed on in the last episode

    // One episode: the events in the order they happened and the window calls
    // recorded meanwhile, interleaved by each event's count of returned calls.
    void replay(const std::vector<Event> &events, const std::vector<WindowCall> &calls) {
        mark_scan_ends(events);
        passes = 0;
        size_t next = 0;
        for (size_t e = 0; e < events.size() && error.empty(); ++e) {
            for (; next < events[e].calls && error.empty(); ++next) window_call(calls[next]);
            where_ = e;
            if (error.empty()) event(events[e], e);
        }
        for (; next < calls.size() && error.empty(); ++next) window_call(calls[next]);
        if (error.empty() && in_render_) fail("a render did not return");
        if (error.empty() && pending_)
            fail("set_frame(" + std::to_string(step_.a) + ") by no step back");
    }

private:
    enum class Phase { none, first, second, over_threshold, ended, failed };
    static constexpr int NO_TITLE = -2;  // none expected; else the value the next title shows

    void fail(const std::string &what) {
        if (error.empty()) error = "event " + std::to_string(where_) + ": " + what;
    }

    // The last set_frame of each render that succeeded is the end of a scan;
    // every other one is a step back.
    void mark_scan_ends(const std::vector<Event> &events) {
        scan_end_.assign(events.size(), false);
        size_t last = SIZE_MAX;
        for (size_t e = 0; e < events.size(); ++e) {
            if (events[e].kind == Event::render) last = SIZE_MAX;
            if (events[e].kind == Event::set_frame) last = e;
            if (events[e].kind == Event::rendered && events[e].b && last != SIZE_MAX)
                scan_end_[last] = true;
        }
    }

    void event(const Event &e, size_t index) {
        switch (e.kind) {
        case Event::render:
            if (in_render_) return fail("func_proc re-entered");
            in_render_ = true;
            frame_ = e.a;
            scanning_ = flag_ == 1;
            fetches_ = 0;
            titles_ = 0;
            progress_ = NO_TITLE;
            if (scanning_) {
                ring_.push(e.a);
                s_ = e.a;
                i_ = e.a + 1;
                last_ = -1;
                phase_ = Phase::first;
            }
            return;
        case Event::fetch:
            return fetch(e);
        case Event::set_frame:
            if (e.a < 0 || e.a >= frames_)
                return fail("set_frame(" + std::to_string(e.a) + ") outside the clip");
            if (scan_end_[index]) return scan_end(e.a);
            if (pending_) return fail("two set_frame calls in one step back");
            pending_ = true;
            step_ = e;
            return;
        case Event::rendered:
            return rendered(e);
        case Event::active:
            active_ = e.a;
            return;
        case Event::visible:
            visible_ = e.a;
            return;
        case Event::threshold:
            threshold_ = e.a;
            return;
        case Event::quit_posted:
            if (quit_code != -1) return fail("a second WM_QUIT posted");
            quit_code = e.a;
            return;
        case Event::title:
            return title(e);
        case Event::quit_seen:
            if (e.a != quit_code)
                return fail("the host took WM_QUIT with code " + std::to_string(e.a) +
                            ", expected " + std::to_string(quit_code));
            quit_code = -1;
            return;
        }
    }

    // After a drain of the queue: does the scan go on to measure frame i?
    bool goes_on() {
        if (!active_ || !visible_) flag_ = 0;
        return i_ < frames_ && flag_ != 0;
    }

    void fetch(const Event &e) {
        if (!in_render_) return fail("an image fetched outside func_proc");
        ++fetches_;
        if (!scanning_) {
            if (fetches_ > 1 || e.a != frame_ - 1)
                return fail("measuring frame " + std::to_string(frame_) + " fetched " +
                            std::to_string(e.a));
            missing_ = e.b || e.a < 0;
            return;
        }
        const std::string at =
            " (scan from " + std::to_string(s_) + ", at frame " + std::to_string(i_) + ")";
        switch (phase_) {
        case Phase::first:  // a drain came first
            if (progress_ != NO_TITLE)
                return fail("no progress title for frame " + std::to_string(progress_frame_));
            if (quit_code != -1) return fail("measured on after the queue held WM_QUIT" + at);
            if (!goes_on()) return fail("measured on after the scan should have ended" + at);
            if (e.a != i_ - 1) return fail("fetched " + std::to_string(e.a) + at);
            phase_ = e.b ? Phase::failed : Phase::second;
            return;
        case Phase::second: {
            if (e.a != i_) return fail("fetched " + std::to_string(e.a) + at);
            if (e.b) {
                phase_ = Phase::failed;
                return;
            }
            last_ = clip_.value(i_);
            ++tally.measured;
            if (i_ % 16 == 0) progress_ = last_, progress_frame_ = i_;
            if (last_ > threshold_)
                phase_ = Phase::over_threshold;
            else {
                ++i_;
                phase_ = Phase::first;
            }
            return;
        }
        default:
            return fail("fetched " + std::to_string(e.a) + " after the scan ended" + at);
        }
    }

    void scan_end(int n) {
        if (!in_render_ || !scanning_)
            return fail("set_frame(" + std::to_string(n) + ") as a scan's end, but no scan runs");
        if (progress_ != NO_TITLE)
            return fail("no progress title for frame " + std::to_string(progress_frame_));
        int t;
        if (phase_ == Phase::over_threshold) {
            t = i_;
            ++tally.threshold;
        } else if (phase_ == Phase::first) {
            if (quit_code != -1)
                return fail("a scan ended normally although the queue held WM_QUIT");
            if (goes_on())
                return fail("scan from " + std::to_string(s_) + " ended at " + std::to_string(n) +
                            " but should go on at " + std::to_string(i_));
            t = i_ - 1;
            ++(i_ >= frames_ ? tally.last_frame : tally.cancelled);
        } else {
            return fail("set_frame(" + std::to_string(n) + ") in the middle of a frame");
        }
        ring_.push(t);
        flag_ = 0;
        awaiting_stop_ = true;
        if (n != t)
            return fail("scan from " + std::to_string(s_) + " showed " + std::to_string(n) +
                        ", expected " + std::to_string(t));
        phase_ = Phase::ended;
    }

    void rendered(const Event &e) {
        if (!in_render_ || e.a != frame_) return fail("func_proc returned without being called");
        in_render_ = false;
        if (pending_) return fail("set_frame(" + std::to_string(step_.a) + ") by no step back");
        bool expected;
        if (!scanning_) {
            if (fetches_ != 1)
                return fail("measuring fetched " + std::to_string(fetches_) + " images");
            expected = !missing_;
            if (titles_ != (expected ? 1 : 0))
                return fail("measuring frame " + std::to_string(frame_) + " set " +
                            std::to_string(titles_) + " titles");
        } else {
            if (awaiting_stop_) return fail("the scan did not send its window the stop command");
            if (phase_ != Phase::ended && titles_ != 0)
                return fail("a failed scan set a final title");
            ++tally.scans;
            switch (phase_) {
            case Phase::ended:
                expected = true;
                if (titles_ != 1)
                    return fail("the scan set " + std::to_string(titles_) + " final titles");
                break;
            case Phase::failed:  // a missing image leaves the request as it was
                expected = false;
                ++tally.missing;
                break;
            case Phase::first:  // only WM_QUIT ends a drain with a failure
                if (quit_code == -1)
                    return fail("scan from " + std::to_string(s_) + " failed at frame " +
                                std::to_string(i_) + " without WM_QUIT");
                expected = false;
                ++tally.quit;
                break;
            default:
                return fail("scan from " + std::to_string(s_) +
                            " returned in the middle of a frame");
            }
            phase_ = Phase::none;
        }
        if (bool(e.b) != expected)
            return fail("func_proc at frame " + std::to_string(frame_) +
                        (scanning_ ? " (a scan)" : "") + " returned " + std::to_string(e.b));
    }

    // One call of the window callback: its effect on the request and the
    // history, and its result.
    void window_call(const WindowCall &c) {
        BOOL expected = FALSE;
        bool steps_back = false;
        auto key_up = [&] {
            if (!(c.wparam == VK_DOWN && active_)) pass_on();
        };
        switch (c.message) {
        case WM_ACTIVATE:
            if (c.wparam == 0) flag_ = 0;
            break;
        case WM_KEYDOWN:
            if (!active_)
                key_up();
            else if (c.wparam == VK_DOWN) {
                if (flag_ != 1) flag_ = 1, expected = TRUE;
            } else if (c.wparam == VK_UP) {
                flag_ = 0;
                steps_back = true;
                expected = TRUE;
            } else
                pass_on();
            break;
        case WM_KEYUP:
            key_up();
            break;
        case WM_MOUSEWHEEL:
            pass_on();
            break;
        case WM_COMMAND:
            if (HIWORD(c.wparam) != 0) break;
            switch (LOWORD(c.wparam)) {
            case ID_NEXT:
                if (flag_ == 1) break;
                if (active_) flag_ = 1;
                expected = active_;
                break;
            case ID_PREV:
                if (active_) flag_ = 0, steps_back = true;
                expected = active_;
                break;
            case ID_STOP:
                flag_ = 0;
                expected = active_;
                break;
            }
            break;
        }
        if (awaiting_stop_ && c.message == WM_COMMAND && c.wparam == WPARAM(ID_STOP) &&
            c.lparam == 0)
            awaiting_stop_ = false;
        const std::string what = "window call 0x" + hex(c.message) + " wparam 0x" + hex(c.wparam);
        if ((c.result != FALSE) != (expected != FALSE))
            return fail(what + " returned " + std::to_string(c.result) + ", expected " +
                        std::to_string(expected));
        if (!steps_back) return;
        if (!pending_) return fail(what + " stepped back without set_frame");
        pending_ = false;
        ++tally.step_backs;
        const int want = ring_.step_back(step_.b);
        if (step_.a != want)
            return fail(what + " stepped back from " + std::to_string(step_.b) + " to " +
                        std::to_string(step_.a) + ", the ring gives " + std::to_string(want));
    }

    // The measuring render shows its frame's value; a scan shows progress at
    // frames divisible by 16, and its last value (or -1) once it has ended.
    void title(const Event &e) {
        if (!in_render_) return fail("a title set outside func_proc");
        const std::string shown = " shows " + std::to_string(e.a);
        if (e.b >= 0) {
            if (!scanning_ || progress_ == NO_TITLE || e.b != progress_frame_)
                return fail("a progress title for frame " + std::to_string(e.b));
            if (e.a != progress_)
                return fail("the progress title for frame " + std::to_string(e.b) + shown);
            progress_ = NO_TITLE;
            return;
        }
        ++titles_;
        const int want = !scanning_ ? clip_.value(frame_) : last_;
        if (scanning_ && (phase_ != Phase::ended || awaiting_stop_))
            return fail("a final title before the scan ended");
        if (e.a != want)
            return fail("the final title" + shown + ", expected " + std::to_string(want));
    }

    void pass_on() {
        flag_ = 0;
        ++passes;
    }

    static std::string hex(uintptr_t v) {
        std::ostringstream out;
        out << std::hex << v;
        return out.str();
    }

    StormClip &clip_;
    const int frames_;
    Ring ring_;
    int flag_ = 0;
    bool active_ = true, visible_ = true;
    int threshold_ = 1;

    bool in_render_ = false, scanning_ = false, missing_ = false;
    int frame_ = 0, fetches_ = 0;
    int s_ = 0, i_ = 0, last_ = -1;
    Phase phase_ = Phase::none;
    bool pending_ = false;        // a step back's set_frame, waiting for its window call
    bool awaiting_stop_ = false;  // a scan has ended and not yet sent its stop command
    int titles_ = 0;              // final titles set by this render
    int progress_ = NO_TITLE;     // the value of the progress title the scan owes
    int progress_frame_ = 0;      // and its frame
    Event step_{};
    std::vector<bool> scan_end_;
    size_t where_ = 0;
};

uint64_t storm_seed() {
    const char *text = std::getenv("VELTHANE_STORM_SEED");
    return text ? std::strtoull(text, nullptr, 0) : 0x73746f726d;
}

// The host under the storm: posts and does what a user, the editor and the
// system might while scans run, from inside the host's image fetches, and
// logs what it does and what the host reports.
class Storm {
public:
    Storm(Host &host, uint64_t seed) : host_(host), rng_{seed} {
        host.hooks.on_render = [this](int frame) { log(Event::render, frame); };
        host.hooks.on_rendered = [this](const RenderCall &c) {
            log(Event::rendered, c.frame, c.result);
        };
        host.hooks.on_set_frame = [this](int n) {
            log(Event::set_frame, n, host_.current_frame());
        };
        host.hooks.on_fetch = [this](int n) { on_fetch(n); };
        host.hooks.on_title = [this](const std::string &title) {
            int value = 0, frame = -1;
            const bool has_value = title_value(title, value);
            const size_t slash = title.find('/');
            if (slash != std::string::npos)
                frame = std::atoi(title.c_str() + title.rfind(' ', slash) + 1);
            log(Event::title, has_value ? value : INT_MIN, frame);
        };
    }
    ~Storm() { host_.hooks = {}; }

    std::vector<Event> events;
    long long messages = 0;  // posted to the host's windows, WM_QUIT included
    // Other things done: the filter switched, the window shown or hidden,
    // another window activated, an image lost.
    long long actions = 0;
    int quit_code = -1;  // a WM_QUIT posted and not yet taken by the host
    int next_quit = 1;

    // One episode: settings, a frame, a scan started as a user would, and the
    // host's loop until the queue is empty, while at most `budget` things happen.
    void episode(int budget) {
        budget_ = budget;
        rate_ = RATES[rng_.next() % std::size(RATES)];
        calm_ = CALM[rng_.next() % std::size(CALM)];
        if (rng_.one_in(8)) {
            send_events_ = rng_.one_in(2);
            host_.set_check(0, send_events_);
        }
        if (rng_.one_in(3)) {
            const int t = THRESHOLDS[rng_.next() % std::size(THRESHOLDS)];
            log(Event::threshold, t);
            host_.set_track(0, t);
        }
        if (!active_ && !rng_.one_in(4)) switch_filter(true);
        if (!visible_ && !rng_.one_in(4)) show_window(true);
        // Now and then close to the end, so that scans also reach the last frame.
        const int frames = host_.frame_count();
        host_.show_frame(rng_.one_in(10) ? frames - 1 - int(rng_.next() % 400)
                                         : int(rng_.next() % uint64_t(frames)));
        // Messages already queued when the scan is asked for.
        for (int n = rng_.one_in(3) ? int(rng_.next() % 6) : 0; n > 0 && budget_ > 0; --n) {
            --budget_;
            act_once();
        }
        switch (rng_.next() % 4) {
        case 0:
            host_.press_key(VK_DOWN);
            break;
        case 1:
            host_.click(ID_NEXT);
            break;
        case 2:
            post(host_.settings_window(), WM_KEYDOWN, VK_DOWN, 1);
            break;
        default:
            post(button(ID_NEXT), BM_CLICK, 0, 0);
            break;
        }
        while (!host_.pump()) {
            log(Event::quit_seen, host_.quit_code());
            quit_code = -1;
        }
        host_.hooks.missing.clear();
    }

    static constexpr int THRESHOLDS[] = {0, 1, 4, 16, 64, 64, 128, 128, 200, 256, 256};
    static constexpr int RATES[] = {0, 500, 60, 12, 3, 1};  // one action in so many fetches
    static constexpr int CALM[] = {0, 0, 80, 95};  // percent of actions that let scans go on

    bool send_events() const { return send_events_; }

private:
    void post(HWND to, UINT message, WPARAM wparam, LPARAM lparam) {
        PostMessageA(to, message, wparam, lparam);
        ++messages;
    }

    void log(Event::Kind kind, int a, int b = 0) {
        events.push_back({kind, host_.record().window_calls.size(), a, b});
    }

    void on_fetch(int n) {
        host_.hooks.missing.clear();
        const bool act = budget_ > 0 && rate_ > 0 && rng_.one_in(rate_);
        const bool missing = act && rng_.one_in(40);
        if (missing) host_.hooks.missing = {n};
        log(Event::fetch, n, missing);
        if (!act || missing) {
            if (missing) --budget_, ++actions;
            return;
        }
        for (int burst = 1 + (rng_.one_in(4) ? int(rng_.next() % 4) : 0); burst > 0 && budget_ > 0;
             --burst) {
            --budget_;
            act_once();
        }
    }

    HWND button(int id) const { return GetDlgItem(host_.settings_window(), id); }

    // One thing a user, the system or the editor does: mostly messages the
    // plug-in takes without ending a scan, many that end it, some that end it
    // and ask for a new one in the same drain, and now and then a quit, the
    // filter switched, the window hidden or shown, another window activated.
    void act_once() {
        static const WPARAM OTHER_KEYS[] = {
            VK_UP,     VK_UP,     VK_LEFT,  VK_RIGHT, VK_HOME, VK_END,   'A', VK_SPACE,
            VK_ESCAPE, VK_RETURN, VK_SHIFT, VK_F5,    VK_NEXT, VK_PRIOR, 0,   0xFF};
        static const LPARAM DOWN_BITS[] = {1, 0x40000001, 0x00500001, 0x40500003, 0x21000001};
        static const LPARAM UP_BITS[] = {LPARAM(0xC0000001u), LPARAM(0xC0500001u),
                                         LPARAM(0xE1000001u)};
        static const WPARAM ACTIVE[] = {WA_ACTIVE, WA_CLICKACTIVE, MAKEWPARAM(WA_INACTIVE, 1),
                                        MAKEWPARAM(WA_ACTIVE, 1),
                                        MAKEWPARAM(WA_CLICKACTIVE, 0xFFFF)};
        static const int BOGUS_IDS[] = {0, 1, 2, 1000, 1125, 1129, 1130, 0xFFFF};
        static const int CODES[] = {BN_DOUBLECLICKED, 1, 0x8000, 0xFFFF};
        // Not WM_TIMER: dispatching it calls its lparam as a timer procedure.
        static const UINT OTHERS[] = {WM_NULL,     WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYUP,
                                      WM_USER + 5, WM_APP,  WM_MOUSEMOVE,  WM_SETCURSOR};
        const HWND settings = host_.settings_window(), main = host_.main_window();
        auto pick = [&](const auto &table) { return table[rng_.next() % std::size(table)]; };
        // Keys and the wheel go to the settings window, or to the main window,
        // which hands them to the settings window while it is shown.
        auto input = [&](UINT message, WPARAM wparam, LPARAM lparam) {
            post(rng_.one_in(4) ? main : settings, message, wparam, lparam);
        };
        auto wheel = [&] {
            const short delta =
                short((rng_.one_in(2) ? 1 : -1) * WHEEL_DELTA * (1 + int(rng_.next() % 3)));
            input(WM_MOUSEWHEEL, MAKEWPARAM(rng_.one_in(4) ? MK_SHIFT : 0, delta),
                  MAKELPARAM(100, 100));
        };
        // A button: clicked, or its command posted as a click would send it.
        auto press = [&](int id) {
            if (rng_.one_in(2))
                post(button(id), BM_CLICK, 0, 0);
            else
                post(settings, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     rng_.one_in(3) ? 0 : LPARAM(button(id)));
        };
        // In a calm episode mostly the first kind, which lets scans go on.
        const int kind =
            int(rng_.next() % 100) * (rng_.next() % 100 < uint64_t(calm_) ? 56 : 100) / 100;
        if (kind < 25) {  // holding Down, and letting it go
            if (rng_.one_in(3))
                input(WM_KEYUP, VK_DOWN, pick(UP_BITS));
            else
                input(WM_KEYDOWN, VK_DOWN, pick(DOWN_BITS));
        } else if (kind < 35) {
            post(settings, WM_ACTIVATE, pick(ACTIVE), rng_.one_in(2) ? LPARAM(main) : 0);
        } else if (kind < 45) {  // commands the plug-in ignores
            const bool bogus = rng_.one_in(2);
            const int id = bogus ? pick(BOGUS_IDS) : ID_NEXT + int(rng_.next() % 3);
            post(settings, WM_COMMAND, MAKEWPARAM(id, bogus && rng_.one_in(2) ? 0 : pick(CODES)),
                 LPARAM(bogus ? 0 : button(id)));
        } else if (kind < 52) {
            press(ID_NEXT);
        } else if (kind < 56) {
            post(settings, pick(OTHERS), rng_.next() & 0xFFFF, LPARAM(rng_.next() & 0xFFFFFF));
        } else if (kind < 70) {
            if (rng_.one_in(3))
                input(WM_KEYUP, pick(OTHER_KEYS), pick(UP_BITS));
            else
                input(WM_KEYDOWN, pick(OTHER_KEYS), pick(DOWN_BITS));
        } else if (kind < 74) {
            wheel();
        } else if (kind < 77) {
            post(settings, WM_ACTIVATE, rng_.one_in(2) ? WA_INACTIVE : 0,
                 rng_.one_in(2) ? LPARAM(main) : 0);
        } else if (kind < 84) {
            press(rng_.one_in(2) ? ID_STOP : ID_PREV);
        } else if (kind < 88) {  // an end and a new request in one drain
            switch (rng_.next() % 3) {
            case 0:
                press(ID_STOP);
                break;
            case 1:
                wheel();
                break;
            default:
                input(WM_KEYDOWN, VK_UP, 1);
                break;
            }
            if (rng_.one_in(2))
                press(ID_NEXT);
            else
                input(WM_KEYDOWN, VK_DOWN, 1);
        } else if (kind < 90) {
            if (quit_code == -1) {
                quit_code = next_quit++;
                log(Event::quit_posted, quit_code);
                PostQuitMessage(quit_code);
                ++messages;
            }
        } else if (kind < 94) {
            switch_filter(!active_);
            ++actions;
        } else if (kind < 97) {
            show_window(!visible_);
            ++actions;
        } else if (rng_.one_in(2)) {
            SetActiveWindow(main);  // the user goes to the main window
            ++actions;
        } else if (visible_) {
            SetActiveWindow(settings);  // and back
            ++actions;
        }
    }

    void switch_filter(bool on) {
        active_ = on;
        log(Event::active, on);
        host_.set_filter_active(on);
    }
    void show_window(bool on) {
        visible_ = on;
        log(Event::visible, on);
        ShowWindow(host_.settings_window(), on ? SW_SHOWNA : SW_HIDE);
    }

    Host &host_;
    Rng rng_;
    int budget_ = 0, rate_ = 0, calm_ = 0;
    bool active_ = true, visible_ = true, send_events_ = true;
};

TEST(Storm, ScansSurviveAMessageStorm) {
    const uint64_t seed = storm_seed();
    std::printf("storm seed 0x%llx (set VELTHANE_STORM_SEED to replay)\n",
                (unsigned long long)seed);
    constexpr int FRAMES = 60000;
    constexpr long long MEASURED = 120000;  // frames the scans measure in all, at least
    constexpr int EPISODES = 10000;         // the bound on scans started by the driver
    constexpr int BUDGET = 200;             // things done to the host per episode, at most

    const auto started = std::chrono::steady_clock::now();
    auto owned = std::make_unique<StormClip>(FRAMES, seed);
    StormClip &clip = *owned;
    Host host(std::move(owned));
    host.set_track(1, GAIN);
    host.clear_record();
    Model model(clip, FRAMES);
    Storm storm(host, seed);
    int episodes = 0, reentered = 0, image_writes = 0, history_full = 0;
    long long window_calls = 0, passed = 0;
    for (; episodes < EPISODES && model.tally.measured < MEASURED; ++episodes) {
        const RunningCase running("storm seed 0x" + [&] {
            std::ostringstream out;
            out << std::hex << seed << std::dec << ", episode " << episodes;
            return out.str();
        }());
        storm.episode(BUDGET);
        model.replay(storm.events, host.record().window_calls);
        ASSERT_EQ(model.error, "")
            << "seed 0x" << std::hex << seed << std::dec << ", episode " << episodes;
        ASSERT_EQ(model.quit_code, -1)
            << "a WM_QUIT taken by a scan never reached the host's loop; episode " << episodes;
        ASSERT_GE(host.current_frame(), 0);
        ASSERT_LT(host.current_frame(), FRAMES);
        // With the send-events check box on, every key and wheel message the
        // plug-in gave up reached the main window; with it off, none did.
        ASSERT_EQ(host.record().passed.size(), size_t(storm.send_events() ? model.passes : 0))
            << "episode " << episodes;
        window_calls += host.record().window_calls.size();
        passed += host.record().passed.size();
        if (model.ring_size() == HISTORY_SLOTS - 1) ++history_full;
        reentered += host.record().reentered;
        image_writes += host.record().image_writes;
        host.clear_record();
        storm.events.clear();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(reentered, 0) << "func_proc was re-entered";
    EXPECT_EQ(image_writes, 0);
    EXPECT_GE(model.tally.measured, MEASURED) << "the episodes ran out first";
    const Tally &t = model.tally;
    std::printf(
        "storm: %d episodes, %lld messages posted, %lld other actions, %lld window callback "
        "calls; %d scans (%d over the threshold, %d at the last frame, %d cancelled, %d on "
        "WM_QUIT, %d on a missing image), %lld frames measured; %d step backs, %lld keys and "
        "wheel messages passed on; history full at the end of %d episodes, oldest entry "
        "dropped %d times; %.1f s\n",
        episodes, storm.messages, storm.actions, window_calls, t.scans, t.threshold, t.last_frame,
        t.cancelled, t.quit, t.missing, t.measured, t.step_backs, passed, history_full,
        model.ring_dropped(), seconds);
    // Every way a scan ends happened, and the ring wrapped.
    EXPECT_GT(t.threshold, 0);
    EXPECT_GT(t.last_frame, 0);
    EXPECT_GT(t.cancelled, 0);
    EXPECT_GT(t.quit, 0);
    EXPECT_GT(t.missing, 0);
    EXPECT_GT(model.ring_dropped(), 0);
}

}  // namespace
