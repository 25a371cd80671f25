// Sessions for the navigation tests: clips whose values are chosen frame by
// frame, mid-scan actions injected from the host's image fetch, and a fixture
// that checks the host never re-entered the frame callback.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "navigate/navigate.h"
#include "tests/common/session.h"

// Geometry of valued_clip: 128 x 8 pixels, two row steps of 384 samples each.
constexpr int VALUED_W = 128, VALUED_H = 8;

// The stripe amplitude difference between a frame and its predecessor that
// measures exactly v at the default gain 0: each unit of amplitude adds 96 to
// |G - F|, which is shifted right by 16.
inline int amplitude_for(int v) { return (v * 65536 + 95) / 96; }

// n frames whose value against the previous frame, at gain 0, is values[k] at
// frame k and 0 elsewhere (values 1 to 3). Odd rows carry a stripe of some
// amplitude over flat even rows; the amplitude changes only where a value is
// wanted, by amplitude_for(value), and stays within 0..4095 so that no sum
// saturates. At gain 12 each value is 4096 times as large, plus at most 5.
inline std::unique_ptr<Clip> valued_clip(int n, const std::map<int, int> &values) {
    std::vector<std::vector<PIXEL_YC>> frames;
    int amplitude = 0;
    for (int k = 0; k < n; ++k) {
        auto wanted = values.find(k);
        if (wanted != values.end()) {
            const int step = amplitude_for(wanted->second);
            amplitude += amplitude + step <= 4095 ? step : -step;
        }
        const short a = short(amplitude);
        std::vector<PIXEL_YC> frame(size_t(VALUED_W) * VALUED_H);
        for (int r = 1; r < VALUED_H; r += 2)
            std::fill_n(frame.begin() + size_t(r) * VALUED_W, VALUED_W, PIXEL_YC{a, a, a});
        frames.push_back(std::move(frame));
    }
    return make_memory_clip("valued", VALUED_W, VALUED_H, std::move(frames));
}

// Runs action once, inside the first fetch of frame's image from now on. A scan
// fetches frame k first as the frame it measures, so whatever action posts is
// taken from the queue before frame k + 1 is measured: a cancellation there
// ends the scan at k.
inline void at_fetch(Host &host, int frame, std::function<void()> action) {
    auto pending = std::make_shared<bool>(true);
    host.hooks.on_fetch = [=](int n) {
        if (n != frame || !*pending) return;
        *pending = false;
        action();
    };
}

// Posts a click on one of the plug-in's buttons, as the user's mouse would queue it.
inline void post_click(Host &host, int id) {
    PostMessageA(GetDlgItem(host.settings_window(), id), BM_CLICK, 0, 0);
}

inline void post_key(Host &host, UINT message, WPARAM vk, LPARAM lparam = 1) {
    PostMessageA(host.settings_window(), message, vk, lparam);
}

// What func_WndProc returned for each call with this message and wparam in
// the record, in the order the calls returned.
inline std::vector<int> window_results(const Host &host, UINT message, WPARAM wparam) {
    std::vector<int> results;
    for (const WindowCall &c : host.record().window_calls)
        if (c.message == message && c.wparam == wparam) results.push_back(c.result);
    return results;
}

// The result of the only such call; -1 when there was none or more than one.
inline int window_result(const Host &host, UINT message, WPARAM wparam) {
    std::vector<int> results = window_results(host, message, wparam);
    return results.size() == 1 ? results[0] : -1;
}

// Every host in these tests is checked for a re-entered frame callback.
class NavigationTest : public testing::Test {
protected:
    std::unique_ptr<Host> host;

    Host &open(std::unique_ptr<Clip> clip) {
        if (host) reentered_ += host->record().reentered;
        host = std::make_unique<Host>(std::move(clip));
        return *host;
    }
    // Forgets everything recorded so far but the count of re-entered renders.
    void clear() {
        reentered_ += host->record().reentered;
        host->clear_record();
    }
    // Makes frame n current, then clears the record.
    void start_at(int n) {
        host->show_frame(n);
        clear();
    }
    const std::vector<int> &shown() const { return host->record().set_frame_calls; }
    // func_proc's result for the first render since the record was cleared:
    // the scan, when a scan was started.
    bool scan_result() const {
        EXPECT_FALSE(host->record().render_calls.empty());
        return !host->record().render_calls.empty() && host->record().render_calls.front().result;
    }
    // A render that measures rather than scans asks for one image only.
    bool next_render_measures() {
        clear();
        host->render();
        return host->record().fetches == std::vector<int>{host->current_frame() - 1};
    }

    void TearDown() override {
        if (host) EXPECT_EQ(reentered_ + host->record().reentered, 0) << "func_proc was re-entered";
    }

private:
    int reentered_ = 0;
};
