// How other threads reach the GUI thread. A worker never calls into Qt: it queues a function
// under a mutex of ours and wakes the GUI thread through an eventfd, which a socket notifier
// of the GUI thread watches. So every hand-over is one that the thread sanitizer can see,
// and none depends on the locks inside Qt's own event queue, which it cannot.
#pragma once

#include <functional>

namespace pm {

// Starts delivering the queued functions; on the GUI thread, once the application exists.
void StartGuiDelivery();

// Stops delivering and drops what is still queued; on the GUI thread, before the application
// goes. Functions queued from then on are dropped.
void StopGuiDelivery();

// True on the thread that started the delivery. Asks nothing of Qt, so any thread may call it.
bool OnGuiThread();

// Calls function on the GUI thread soon; callable from any thread while the window system
// is up.
void RunOnGuiThread(std::function<void()> function);

// Runs what was queued for the GUI thread so far, at once; on the GUI thread. The event loop
// does this by itself; tests that step it by hand call it.
void DeliverQueued();

}  // namespace pm
