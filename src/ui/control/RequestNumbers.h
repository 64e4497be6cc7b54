#pragma once
// The requests a controller sent, numbered per element, and how many of them
// ended. The host ends an element's requests of one kind in the order they
// were sent, so a sender that keeps the number of its request can tell when
// that one ended, whatever else of the element ended or was reported in the
// meantime.
#include <QHash>
#include <QtGlobal>

class RequestNumbers {
public:
    // Counts a request sent for the element; its number.
    quint64 send(ushort element) { return ++counts_[element].sent; }
    // The number of the element's last request; 0: none.
    quint64 last(ushort element) const { return counts_.value(element).sent; }
    bool ended(ushort element, quint64 request) const { return counts_.value(element).ended >= request; }
    // An end that no request sent through here is waiting for (one sent to
    // the wrapper by someone else) counts for none of them.
    void countEnd(ushort element)
    {
        const auto it = counts_.find(element);
        if (it != counts_.end() && it->ended < it->sent) ++it->ended;
    }
    // The host dropped every request, and their ends with them.
    void endAll()
    {
        for (Count& count : counts_) count.ended = count.sent;
    }

private:
    struct Count {
        quint64 sent = 0;
        quint64 ended = 0;
    };
    QHash<ushort, Count> counts_;
};
