#include "project/StillPictureLoader.h"

#include "sources/StillImageInput.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <thread>

namespace kalmo {

std::map<QString, QImage> StillPictureLoader::load(const std::vector<QString>& paths) {
    std::vector<QString> unique = paths;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    std::vector<QImage> images(unique.size());
    std::atomic<std::size_t> next{0};
    const auto readAll = [&] {
        for (std::size_t i = next++; i < unique.size(); i = next++) images[i] = StillImageInput::loadImage(unique[i]);
    };
    const auto work = [&] {
        pthread_setname_np(pthread_self(), "kalmo.project.p");
        readAll();
    };
    const std::size_t helpers = std::min<std::size_t>(maxThreads, unique.size()) - (unique.empty() ? 0 : 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
    // The calling thread reads too, instead of only waiting.
    readAll();
    for (std::thread& t : threads) t.join();
    std::map<QString, QImage> out;
    for (std::size_t i = 0; i < unique.size(); ++i) out.emplace(unique[i], std::move(images[i]));
    return out;
}

} // namespace kalmo
