#pragma once

#include <QTimer>

class PrimaryConferencePolicy;

// What the dispatcher's own line is doing, as the primary-conference policy knows it: a
// transfer of his member awaiting its result, and a call into the primary conference accepted
// less than 10 s ago. A transfer whose member is never seen arriving (its call dropped on the
// way) lapses when its timer runs out: a child of the owner named "ownTransferLapse", 10 s.
// Only the policy writes it; the others ask it, or tell the policy what happened.
class OwnLineState
{
public:
    explicit OwnLineState(QObject *owner);

    OwnLineState(const OwnLineState &) = delete;
    OwnLineState &operator=(const OwnLineState &) = delete;

    bool transferPending() const { return ownTransferPending; }
    bool primaryCallUnderWay() const { return primaryCallTimer.isActive(); }

    static const int primaryCallMs = 10000;
    static const int transferLapseMs = 10000;

private:
    friend class PrimaryConferencePolicy;

    void setTransferPending(bool pending);
    // A running timer starts again from 0.
    void startPrimaryCall() { primaryCallTimer.start(primaryCallMs); }
    void stopPrimaryCall() { primaryCallTimer.stop(); }

    bool ownTransferPending = false;
    // Single-shot, running while a transfer is pending; the policy takes its timeout. Owned by
    // the owner given at construction.
    QTimer *transferTimer;
    // Single-shot; nothing is connected to its timeout.
    QTimer primaryCallTimer;
};
