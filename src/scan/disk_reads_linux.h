#pragma once

namespace kelvora {

// Tells whether the thread that uses it reads the tree from the disk rather than from the cache: a thread waits on
// one read from the disk at a time, so such a walk goes as fast as reads are in flight. Each thread has one of its
// own, which only that thread touches.
class diskReadDetector {
public:
    // Note what the calling thread has read from the disk so far, at its first item.
    void start();

    bool started() const { return m_unitsReadBefore >= 0; }

    // Count one entry listed, and tell whether it is time to look again (every so many entries).
    bool lookDue() { return ++m_listedSinceLook % k_entriesBetweenLooks == 0; }

    // Tell whether the thread has read enough from the disk since `start` to show that the tree comes from there.
    bool readsFromDisk() const;

private:
    static constexpr unsigned k_entriesBetweenLooks = 256;

    // What the thread had read from the disk at `start` (-1 before), in 512-byte units.
    long m_unitsReadBefore = -1;
    unsigned m_listedSinceLook = 0;
};

}  // namespace kelvora
