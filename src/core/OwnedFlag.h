// A flag everyone may read and only its owner may write: the shop's busy
// flags keep their plain names (data->isLoading reads as a bool), and the
// compiler holds every write to the one class that owns the flag.
#pragma once

template <class Owner>
class OwnedFlag {
public:
    OwnedFlag() = default;
    OwnedFlag(const OwnedFlag&) = delete;
    OwnedFlag& operator=(const OwnedFlag&) = delete;

    operator bool() const { return value_; }

private:
    friend Owner;
    OwnedFlag& operator=(bool value) {
        value_ = value;
        return *this;
    }

    bool value_ = false;
};
