#pragma once
// Something the host tells of a key the user pressed (the Delete key of the modify panel).

class EventUser {
public:
    virtual ~EventUser() = default;
    virtual void Notify() = 0;
};
