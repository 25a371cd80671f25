/*
 * Makes pictures and writes them as PNG files on a pool of threads. Callers queue jobs, and each
 * worker takes the oldest, has it fill the worker's own pixel buffer, and encodes and writes the
 * result. One mutex guards the queue, the busy count and the first failure, which a later write or
 * finish throws. Call finish before destruction, which drops jobs still waiting and reports no
 * failure.
 */
#include "host/outputs/picture_writer.h"

#include <algorithm>
#include <utility>

#include "host/outputs/output_file.h"
#include "host/outputs/picture.h"

PictureWriter::PictureWriter(int threads) {
    // A 1080p picture holds some 25 MB while it is made: 8 threads stay
    // within a few hundred.
    if (threads <= 0) threads = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 8);
    most_waiting_ = size_t(4 * threads);  // each only a frame number and a path until it runs
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

PictureWriter::~PictureWriter() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void PictureWriter::write(std::string path, Make make, int width, int height) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 2 threads, a ninth waiting job blocks here until a worker takes one. A failure also
    // ends the wait, and this job is then not queued.
    changed_.wait(lock, [this] { return queue_.size() < most_waiting_ || failure_; });
    throw_failure();
    queue_.push_back({std::move(path), std::move(make), width, height});
    lock.unlock();
    changed_.notify_all();
}

void PictureWriter::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return (queue_.empty() && busy_ == 0) || failure_; });
    throw_failure();
}

void PictureWriter::throw_failure() {
    // Taking the failure clears it, so it is thrown once and later jobs are accepted.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void PictureWriter::work() {
    std::vector<PIXEL_YC> image;  // this thread's, from picture to picture
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Counted under the same lock as the removal, or finish could see an empty queue and no
        // busy worker while this job is unwritten.
        ++busy_;
        lock.unlock();
        changed_.notify_all();
        std::exception_ptr failed;
        try {
            const size_t pixels = size_t(job.width) * size_t(job.height);
            image.resize(pixels);
            job.make(image);
            if (image.size() != pixels)
                throw OutputError(job.path + ": the picture was made " + std::to_string(image.size()) +
                                  " pixels, not " + std::to_string(pixels));
            write_png(job.path, image.data(), job.width, job.height, job.width);
        } catch (...) {
            failed = std::current_exception();
        }
        // Frees what the job's callable holds outside the lock, and before finish can return.
        job = {};
        lock.lock();
        --busy_;
        if (failed && !failure_) failure_ = failed;
        changed_.notify_all();
    }
}
