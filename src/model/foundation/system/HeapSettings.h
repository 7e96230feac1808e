#pragma once

namespace nemba {

// Keeps memory the process frees for its next allocations instead of handing
// it back to the system at once. A long chat's message and row lists take
// megabytes each and are copied whenever the chat changes (a send copies them
// a few times); with the allocator's defaults every such copy is a fresh
// mapping whose pages fault in one by one, which costs far more than the copy
// itself (keepSmallPagesFromNow() narrows that to a few megabytes once the
// window is up). The heap's first stretch is backed by large pages where the
// system offers them: the start-up's own allocations then fault in a few
// large pages instead of thousands of small ones. The shared thread pool
// runs at most four threads: each thread that allocates gets a heap of its
// own sooner or later, whose free pages stay with the process. Called once
// at the start of the process, before other threads run.
void keepFreedHeapMemory();

// Once the first window is on screen: the heap's further growth gets small
// pages. A large page's first touch clears 2 MiB at once, several
// milliseconds on a virtual machine, which shows as a slow frame; small pages
// spread that cost over the frames that first use them. The heaps then keep
// a few megabytes of their free tops instead of tens, so that the worker
// threads' heaps, which a trim does not shorten, give back what a burst of
// work touched. Called on the thread that called keepFreedHeapMemory().
void keepSmallPagesFromNow();

// Hands the heap's free pages back to the system, on a worker thread: once a
// streamed reply has ended, what its snapshots, layouts and pictures used and
// freed (tens of megabytes for a long one) is the system's again instead of
// the process's for good. Trims are at least three seconds apart, and the
// calls within that time after one make a single trim when it has passed:
// each page a trim gives back is cleared again on its next use, which replies
// ending one after another (or in several chats) would pay for over and over.
// Not much further apart: every change of a long chat copies and frees
// megabytes of its lists, and what the changes between two trims freed stays
// with the process until the next.
// Called on the main thread.
void releaseFreedHeapMemory();

} // namespace nemba
