// Pictures written on threads of their own, so that a command that writes a
// picture per stop goes on scanning meanwhile.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/pixel.h"

class PictureWriter {
public:
    // threads 0: as many as the processors less the window thread's, at most 4.
    explicit PictureWriter(int threads = 0);
    // Waits for the pictures handed over; a failure then goes unreported (the
    // run is ending on another error).
    ~PictureWriter();
    PictureWriter(const PictureWriter &) = delete;
    PictureWriter &operator=(const PictureWriter &) = delete;

    // The PNG file of image (width x height, rows packed) at path, as
    // write_png writes it. Waits while a few pictures are still waiting, which
    // bounds the memory they hold. Throws the OutputError of a picture that
    // could not be written, the first one, from here or from finish.
    void write(std::string path, std::vector<PIXEL_YC> image, int width, int height);
    // Waits until every picture is written; throws the first failure.
    void finish();

private:
    struct Job {
        std::string path;
        std::vector<PIXEL_YC> image;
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
