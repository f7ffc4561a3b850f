// The automatic mode's clock on GLib: a timeout source on the calling thread's thread-default
// main context. Qt's event dispatcher on Linux runs that context, so ticks arrive like window
// timers; with Qt's own Unix dispatcher (QT_NO_GLIB) or no loop at all nothing would run them.
#include <glib.h>

#include "ksl7_poll_timer.h"

namespace {

struct Tick {
    Ksl7TickFn fn;
    void* context;
};

gboolean onTimeout(gpointer data) {
    // Copied first: the tick may destroy the timer, and with it this source and its data.
    const Tick tick = *static_cast<Tick*>(data);
    tick.fn(tick.context);
    return G_SOURCE_CONTINUE;
}

class GlibPollTimer final : public Ksl7PollTimer {
  public:
    explicit GlibPollTimer(GSource* source) : source_(source) {}
    ~GlibPollTimer() override {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    GlibPollTimer(const GlibPollTimer&) = delete;
    GlibPollTimer& operator=(const GlibPollTimer&) = delete;

  private:
    GSource* source_;
};

// Only a thread that is dispatching the context right now (we are called from one of its event
// handlers) is known to run it. Owning it is not enough: pushing a context as the thread's
// default takes ownership too, whether or not anything ever iterates it.
bool runsOnThisThread(GMainContext* context) {
    return g_main_context_is_owner(context) != FALSE && g_main_depth() > 0;
}

}  // namespace

std::unique_ptr<Ksl7PollTimer> ksl7timer_Start(unsigned intervalMs, Ksl7TickFn tick,
                                               void* context) {
    GMainContext* mainContext = g_main_context_ref_thread_default();
    std::unique_ptr<Ksl7PollTimer> timer;
    if (runsOnThisThread(mainContext)) {
        GSource* source = g_timeout_source_new(intervalMs);
        g_source_set_callback(source, onTimeout, new Tick{tick, context},
                              [](gpointer data) { delete static_cast<Tick*>(data); });
        g_source_attach(source, mainContext);
        timer = std::make_unique<GlibPollTimer>(source);
    }
    g_main_context_unref(mainContext);
    return timer;
}
