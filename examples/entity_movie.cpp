// entity_movie: the entity store and the movie store in one new directory each. Entries get values
// and weighted relations, are found again by value after the store is reopened; a movie of two JPEG
// frames is stored and its second frame read back.
//
//   build/release/examples/entity_movie /tmp
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "vx/CES.h"
#include "vx/CError.h"
#include "vx/CTempFile.h"
#include "vx/CTheater.h"
#include "vx/cPath.h"

namespace {

void entities(const vx::cstr& path) {
    unsigned long long ada = 0;
    {
        vx::CES store(path, true);
        const unsigned int weight = store.addAttribute("weight");
        const unsigned int likes = store.addRelationship("likes");
        ada = store.addEntry();
        const unsigned long long brian = store.addEntry(), cleo = store.addEntry();
        store.setValue(weight, ada, 2.5);
        store.setValue(weight, brian, 4.0);
        store.setValue(weight, cleo, 2.5);
        store.addRelation(likes, ada, brian, 0.9);
        store.addRelation(likes, ada, cleo, 0.4);
        store.shutdown();
    }
    const vx::CES store(path, false);
    const unsigned int weight = store.getAttribute("weight");
    const unsigned int likes = store.getRelationship("likes");
    std::cout << "entries of weight 2.5: " << store.getEntriesByAttributeEQ(weight, 2.5).size() << "\n";
    std::cout << "the first entry likes " << store.getRelationsFrom(likes, ada).size() << " entries\n";
}

void movie(const vx::cstr& path) {
    vx::CTheater theater(path, true, 1);
    const unsigned long width = 32, height = 16;
    vx::cvar about;
    about["title"] = vx::cvar("two frames");
    const unsigned int id = theater.createMovie(width, height, 90, about);
    std::vector<unsigned char> frame(width * height * 4);
    for (int shade : {40, 200}) {
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = i % 4 == 3 ? 255 : static_cast<unsigned char>(shade);
        vx::cvar info;
        info["shade"] = vx::cvar(int64_t(shade));
        theater.addFrame(id, frame.data(), info);
    }
    vx::cvar info;
    std::vector<unsigned char> back(frame.size());
    if (!theater.getFrame(id, 1, back.data(), info)) throw vx::CError("the second frame is missing");
    // JPEG is lossy: the grey comes back near its value.
    std::cout << "frame 1: shade " << int64_t(info["shade"]) << ", grey "
              << (std::abs(back[0] - 200) <= 4 ? "kept" : "lost") << "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: entity_movie directory\n";
        return 2;
    }
    try {
        // Both stores go into a new directory below the one given, removed at the end.
        const vx::CTempDir dir(vx::cCreateTempDir(argv[1], "entity_movie"));
        entities(vx::cJoinPath(dir.path(), "entities"));
        movie(vx::cJoinPath(dir.path(), "movies"));
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
