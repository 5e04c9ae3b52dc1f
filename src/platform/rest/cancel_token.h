#pragma once
// A cancel token: a small shared handle that requests carry so that one piece of work (an
// export) can abort its own requests and leave the others in flight alone. Copies share one
// state; cancel() cannot be undone. Cancelled on the thread of the requests (the user
// interface's); the state, which never receives events, may be let go on any thread (an
// export's workers hold its job) once no request holds it.

#include <QObject>
#include <memory>

namespace rest {

// What a request watches: emits cancelled() once, when its token's cancel() is first called.
class CancelState : public QObject
{
    Q_OBJECT
public:
    bool isCancelled() const { return cancelled_; }
Q_SIGNALS:
    void cancelled();

private:
    friend class CancelToken;
    bool cancelled_ = false;
};

class CancelToken
{
public:
    // A token of its own, not cancelled.
    CancelToken();

    // Aborts every request made with this token (each ends as Transport::Cancelled, as if the
    // server had not answered), ends those waiting for a new sign-in, and makes every later
    // request with it end at once as cancelled, unsent.
    void cancel();
    bool isCancelled() const;

    CancelState* state() const { return state_.get(); }

private:
    std::shared_ptr<CancelState> state_;
};

} // namespace rest
