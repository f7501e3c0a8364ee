/*
 * Walks the main program's note segments once, when the single shared instance is first asked for,
 * and keeps an entry for each matching note. Lookups then search that list in note order, and the
 * later steps only read fields of the entry found. No resource bytes are copied: what is handed
 * out points into the loaded image.
 */
#include "fwup/platform/windows/executable_resources.h"

#include <QVector>

#include <cstring>
#include <link.h>

namespace fwup {

// On this machine a resource is an ELF note of the owner "Tavrion" in the executable's note
// segments: the note type is the resource number, the descriptor the resource type (32 bits, in
// the machine's byte order) followed by the resource's bytes.
class ExecutableResources::Data
{
public:
    char const *bytes = nullptr;
};

class ExecutableResources::Entry
{
public:
    quint32 number = 0;
    quint32 type = 0;
    quint32 size = 0;
    Data data;
};

namespace {

char const noteOwner[] = "Tavrion";

// Rounds up to a multiple of the alignment: with 4, offset 13 gives 16 and 12 stays 12.
std::size_t alignedUp(std::size_t offset, std::size_t alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

void collectNotes(char const *segment, std::size_t segmentSize, std::size_t alignment,
                  QVector<ExecutableResources::Entry> &entries)
{
    std::size_t offset = 0;
    // Padding after the last note can carry the offset past the end, so it is compared first;
    // otherwise the unsigned subtraction would wrap.
    while (offset < segmentSize && segmentSize - offset >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, segment + offset, sizeof header);
        std::size_t const nameOffset = offset + sizeof header;
        // For our owner with a 12-byte header at offset 0, the name ends at 20: the descriptor
        // starts at 20 with alignment 4, at 24 with alignment 8.
        std::size_t const descOffset = alignedUp(nameOffset + header.n_namesz, alignment);
        if (descOffset > segmentSize || header.n_descsz > segmentSize - descOffset)
            return;
        // The size counts the terminating NUL, as a note's name size does: 8 for this owner.
        bool const ours = header.n_namesz == sizeof noteOwner
                          && std::memcmp(segment + nameOffset, noteOwner, sizeof noteOwner) == 0;
        if (ours && header.n_descsz >= sizeof(quint32)) {
            ExecutableResources::Entry entry;
            entry.number = header.n_type;
            std::memcpy(&entry.type, segment + descOffset, sizeof entry.type);
            entry.size = quint32(header.n_descsz - sizeof entry.type);
            entry.data.bytes = segment + descOffset + sizeof entry.type;
            entries.append(entry);
        }
        offset = alignedUp(descOffset + header.n_descsz, alignment);
    }
}

// The main program is the first object the dynamic loader reports.
int collectFromMainProgram(dl_phdr_info *info, std::size_t, void *result)
{
    auto &entries = *static_cast<QVector<ExecutableResources::Entry> *>(result);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        ElfW(Phdr) const &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        std::size_t const alignment = segment.p_align == 8 ? 8 : 4;
        collectNotes(reinterpret_cast<char const *>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                     alignment, entries);
    }
    // A non-zero result ends the iteration, so shared libraries' notes are not read.
    return 1;
}

class NoteResources : public ExecutableResources
{
public:
    NoteResources() { dl_iterate_phdr(collectFromMainProgram, &m_entries); }

    Entry const *find(quint16 number, quint16 type) const override
    {
        // The first match wins. The pointer stays good because the list is not changed after
        // construction.
        for (Entry const &entry : m_entries) {
            if (entry.number == number && entry.type == type)
                return &entry;
        }
        return nullptr;
    }
    Data const *load(Entry const *entry) const override { return entry ? &entry->data : nullptr; }
    void const *lock(Data const *data) const override { return data ? data->bytes : nullptr; }
    quint32 size(Entry const *entry) const override { return entry ? entry->size : 0; }

private:
    QVector<Entry> m_entries;
};

} // namespace

ExecutableResources const &ExecutableResources::runningExecutable()
{
    static NoteResources const resources;
    return resources;
}

} // namespace fwup
