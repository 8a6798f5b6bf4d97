#pragma once

#include <QTimer>

class PrimaryConferencePolicy;

// What the dispatcher's own line is doing, as the primary-conference policy knows it: a
// transfer of his member awaiting its result, and a call into the primary conference accepted
// less than 10 s ago. A transfer whose member is never seen arriving (its call dropped on the
// way) lapses after transferLapseMs. Only the policy writes it; the others ask it, or tell the
// policy what happened.
class OwnLineState
{
public:
    OwnLineState();

    OwnLineState(const OwnLineState &) = delete;
    OwnLineState &operator=(const OwnLineState &) = delete;

    bool transferPending() const { return ownTransferPending; }
    bool primaryCallUnderWay() const { return primaryCallTimer.isActive(); }

    static const int primaryCallMs = 10000;
    // A server moves a member at once; a test shortens this.
    static int transferLapseMs;

private:
    friend class PrimaryConferencePolicy;

    void setTransferPending(bool pending);
    // A running timer starts again from 0.
    void startPrimaryCall() { primaryCallTimer.start(primaryCallMs); }
    void stopPrimaryCall() { primaryCallTimer.stop(); }

    bool ownTransferPending = false;
    // Single-shot, running while a transfer is pending; the policy takes its timeout.
    QTimer transferTimer;
    // Single-shot; nothing is connected to its timeout.
    QTimer primaryCallTimer;
};
