#pragma once

#include <QtGlobal>

namespace fwup {

// Read access to the resources carried inside the running executable, in the four steps of the
// system's resource functions: find one by number and type, load it, lock it for its bytes and
// take its size. A step that cannot give what is asked answers null (size: 0).
class ExecutableResources
{
public:
    // Resource types as the system numbers them.
    static constexpr quint16 rawDataType = 10;

    class Entry;  // a resource found in the executable
    class Data;   // the loaded bytes of one

    virtual ~ExecutableResources() = default;

    virtual Entry const *find(quint16 number, quint16 type) const = 0;
    virtual Data const *load(Entry const *entry) const = 0;
    virtual void const *lock(Data const *data) const = 0;
    virtual quint32 size(Entry const *entry) const = 0;

    // The resources of this process's own executable, read once.
    static ExecutableResources const &runningExecutable();
};

} // namespace fwup
