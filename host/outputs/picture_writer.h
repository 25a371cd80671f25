// Pictures written on threads of their own, so that a command that writes a
// picture per stop goes on scanning meanwhile.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/pixel.h"

class PictureWriter {
public:
    // The picture of a file, made on the writer's thread too (a frame read,
    // a sheet put together) into image: width x height pixels, rows packed.
    // image comes holding as many pixels (an earlier picture's, or zeros):
    // each thread keeps its one, so that a picture costs no new memory.
    using Make = std::function<void(std::vector<PIXEL_YC> &image)>;

    // threads 0: as many as the processors less the window thread's, at most 8.
    explicit PictureWriter(int threads = 0);
    // Waits for the pictures being made and drops those not begun: without
    // finish, the run is ending on an error or an interrupt.
    ~PictureWriter();
    PictureWriter(const PictureWriter &) = delete;
    PictureWriter &operator=(const PictureWriter &) = delete;

    // The PNG file of make's picture at path, as write_png writes it. Waits
    // while many pictures are still waiting. Throws the error of a picture
    // that could not be made or written, the first one, from here or from finish.
    void write(std::string path, Make make, int width, int height);
    // Waits until every picture is written; throws the first failure.
    void finish();

private:
    struct Job {
        std::string path;
        Make make;
        int width, height;
    };
    void work();
    void throw_failure();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    size_t most_waiting_;
    int busy_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};
