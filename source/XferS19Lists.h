// SPDX-License-Identifier: MIT
#pragma once
// The image builder's two lists and their elements. A per-byte list of text pairs is fine
// for 64 KiB but not for the multi-megabyte images of 24-bit devices, so both lists keep
// their bytes in one pool each and hand out CS19block / CRawblock values on demand.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// One data byte of the firmware file.
class CS19block {
public:
    virtual ~CS19block() = default;
    std::string m_strType; // record type of the line it came from, "S0".."S7"
    int m_nLength = 1;
    int m_nAddress = 0;
    std::string m_strData; // the byte's two digits as written in the file
};

// One block of the image: one record of tmp.bin.
class CRawblock {
public:
    virtual ~CRawblock() = default;
    void Init()
    {
        m_nCount = 4;
        m_nAddress = 0;
        m_nDataLen = 0;
        m_strData.clear();
    }
    int m_nCount = 4;   // data bytes + 4
    int m_nAddress = 0; // 24 bits
    int m_nDataLen = 0;
    std::string m_strData; // two digits a byte; fillers "FF", file digits as written
};

// Bytes with the case their digits were written in, so that tmp.txt shows the file's
// digits as they stand. The case takes two bits a byte, and nothing at all while no digit
// was a lower-case letter (the usual file).
class CHexBytes {
public:
    void Clear();
    void Reserve(std::size_t count) { m_values.reserve(count); }
    std::size_t Size() const { return m_values.size(); }
    const std::uint8_t* Data() const { return m_values.data(); }
    std::uint8_t operator[](std::size_t index) const { return m_values[index]; }
    // Bit 1: the first digit was a lower-case letter; bit 0: the second.
    unsigned LowerCase(std::size_t index) const
    {
        return m_lower.empty() ? 0u : (m_lower[index >> 2] >> ((index & 3) * 2)) & 3u;
    }
    bool HasLowerCase() const { return !m_lower.empty(); }

    void Append(std::uint8_t value, unsigned lowerCase);
    void AppendFill(std::uint8_t value, std::size_t count);
    // Makes room for `count` bytes at the end, written upper case, and returns it.
    std::uint8_t* Extend(std::size_t count);
    // The case of `count` bytes of `from` for as many of these bytes from `at`.
    void CopyLowerCase(std::size_t at, const CHexBytes& from, std::size_t offset, std::size_t count);
    // Digit pairs; false, with nothing appended, at a character that is not a digit.
    bool AppendDigits(const char* digits, std::size_t count);
    // The digits of `count` bytes from `offset`, as written; returns the end of the text.
    char* WriteDigits(char* out, std::size_t offset, std::size_t count) const;
    std::string Digits(std::size_t offset, std::size_t count) const;

private:
    void SetLowerCase(std::size_t index, unsigned bits);
    void GrowLowerCase();

    std::vector<std::uint8_t> m_values;
    std::vector<std::uint8_t> m_lower; // four bytes an entry
};

// Random access by index over a list that hands out values.
template <class List, class Value> class CListValueIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    CListValueIterator(const List* list, std::size_t index) : m_list(list), m_index(index) {}
    Value operator*() const { return m_list->GetAt(m_index); }
    CListValueIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    bool operator==(const CListValueIterator& other) const { return m_index == other.m_index; }

private:
    const List* m_list;
    std::size_t m_index;
};

// m_S19List: the data bytes of the firmware file in file order, kept as runs of
// consecutive bytes from records of one type.
class CS19ByteList {
public:
    // Consecutive addresses whose bytes lie consecutively in Bytes() from `offset`.
    struct Span {
        std::uint32_t address;
        std::uint32_t offset;
        std::uint32_t count;
    };

    void RemoveAll();
    std::size_t GetCount() const { return m_bytes.Size(); }
    bool IsEmpty() const { return m_bytes.Size() == 0; }
    CS19block GetAt(std::size_t index) const;
    // One byte; its m_strData holds the two digits.
    void AddTail(const CS19block& entry);
    // The data digits of one record line; false, adding nothing, at a character that is
    // not a hexadecimal digit.
    bool AddRecord(std::string_view type, std::uint32_t address, const char* digits, std::size_t count);
    void Reserve(std::size_t bytes) { m_bytes.Reserve(bytes); }

    // Records whose bytes are flash data: S1, S2, S3. Header and count records are not.
    static bool IsDataRecordType(std::string_view type);
    // The flash data bytes in address order, each address once, whatever order and
    // overlaps the records had. False, with the address, when two records give one
    // address different bytes.
    bool DataInAddressOrder(std::vector<Span>& spans, std::uint32_t& conflictAddress) const;
    const CHexBytes& Bytes() const { return m_bytes; }

    using const_iterator = CListValueIterator<CS19ByteList, CS19block>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, GetCount()}; }

private:
    struct Run {
        std::uint32_t address;
        std::uint32_t offset;
        std::uint32_t count;
        char type[2];
    };
    static void SetType(Run& run, std::string_view type);
    void Append(std::string_view type, std::uint32_t address, std::size_t offset, std::size_t count);

    std::vector<Run> m_runs;
    CHexBytes m_bytes;
};

// m_RawList: the image blocks in sending order, each an address and its bytes in the pool.
class CRawBlockList {
public:
    struct Block {
        std::int32_t address;
        std::uint32_t offset;
        std::uint32_t length;
        std::int32_t dataAddress; // of its first byte from the file (a filler: its address)
    };

    void RemoveAll();
    std::size_t GetCount() const { return m_blocks.size(); }
    bool IsEmpty() const { return m_blocks.empty(); }
    CRawblock GetAt(std::size_t index) const;
    // Takes the block's address and digits; its count and length follow from the digits.
    void AddTail(const CRawblock& block);

    using const_iterator = CListValueIterator<CRawBlockList, CRawblock>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, GetCount()}; }

private:
    friend class CXferS19;
    std::vector<Block> m_blocks;
    CHexBytes m_bytes;
};
