// Descriptor sections: the variable-length parts of persistent descriptors (handle lists,
// variables, map elements, procedure code, interned text), held as chains of fixed-size storage
// blocks of N elements of E followed by the link to the next block. A section keeps its chain from
// one update to the next and is rewritten in place: blocks still needed are reused (and their
// segments queued), surplus ones freed.
//
// Restore cursors read a section of a loaded image: every block link is translated through the
// storage's loaded segments and checked (a link outside them ends the walk and marks the load
// damaged), and no walk visits more blocks than the loaded image can hold.
// Threads: engine-lock thread only.
// Invariants: iv_uNumOfElements counts the elements written (for character sections with a
// separator, one more per block); the chain has exactly the blocks those elements need.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/store/qel_persistent_allocator.h"

template <class E, unsigned N>
class QelPersistentDescriptorSection {
 public:
  struct Block {
    E elements[N];
    Block* pNext;
  };
  using Allocator = QelPersistentStorageAllocator<qelPersistentBlockSize(sizeof(Block))>;
  static constexpr unsigned BLOCK_SIZE = qelPersistentBlockSize(sizeof(Block));

  QelPersistentDescriptorSection() = default;
  QelPersistentDescriptorSection(const QelPersistentDescriptorSection&) = delete;
  QelPersistentDescriptorSection& operator=(const QelPersistentDescriptorSection&) = delete;
  ~QelPersistentDescriptorSection() { cleanupBlocks(iv_pFirstBlock); }

  bool isEmpty() const { return iv_uNumOfElements == 0; }
  unsigned numberOfElements() const { return iv_uNumOfElements; }
  // The count of a section of the loaded image, bounded by what the image can hold: the count
  // is outside input, so a restore sizes what it allocates by this.
  unsigned numberOfLoadableElements() const {
    const std::size_t most =
        std::size_t(QelPersistent::CurrentStorage::current->loadedBlockLimit(BLOCK_SIZE)) * N;
    return unsigned(std::min<std::size_t>(iv_uNumOfElements, most));
  }
  const E* firstElement() const { return iv_pFirstBlock ? iv_pFirstBlock->elements : nullptr; }
  Block* firstBlock() const { return iv_pFirstBlock; }

  static void cleanupBlocks(Block* block) {
    while (block != nullptr) {
      Block* next = block->pNext;
      Allocator::freeBlock(block);
      block = next;
    }
  }

  // Writes the section anew, element by element; blocks not needed go when the cursor ends.
  class SetupCursor {
   public:
    explicit SetupCursor(QelPersistentDescriptorSection& section)
        : iv_pSection(&section), iv_ppLink(&section.iv_pFirstBlock) {
      section.iv_uNumOfElements = 0;
    }
    SetupCursor(const SetupCursor&) = delete;
    SetupCursor& operator=(const SetupCursor&) = delete;
    ~SetupCursor() {
      cleanupBlocks(*iv_ppLink);
      *iv_ppLink = nullptr;
    }

    E* addElement() {
      if (iv_uIndex == N) nextBlock();
      ++iv_pSection->iv_uNumOfElements;
      return &iv_pBlock->elements[iv_uIndex++];
    }
    // The block being filled becomes full (character sections end a block early).
    void closeBlock() { iv_uIndex = N; }

   private:
    void nextBlock() {
      if (*iv_ppLink == nullptr) {
        auto* b = static_cast<Block*>(Allocator::allocBlock());
        b->pNext = nullptr;
        *iv_ppLink = b;
      } else {
        Allocator::handleBlockUpdate(*iv_ppLink);
      }
      iv_pBlock = *iv_ppLink;
      iv_ppLink = &iv_pBlock->pNext;
      iv_uIndex = 0;
    }

    QelPersistentDescriptorSection* iv_pSection;
    Block** iv_ppLink;
    Block* iv_pBlock = nullptr;
    unsigned iv_uIndex = N;
  };

  // Reads a section of the loaded image.
  class RestoreCursor {
   public:
    explicit RestoreCursor(const QelPersistentDescriptorSection& section)
        : iv_uRemaining(section.iv_uNumOfElements),
          iv_uBlocksLeft(storage()->loadedBlockLimit(BLOCK_SIZE)) {
      enter(section.iv_pFirstBlock);
    }
    bool isValid() const { return iv_pBlock != nullptr && iv_uIndex < iv_uRemaining; }
    void setToNext() {
      if (++iv_uIndex == N) {
        iv_uRemaining -= N;
        enter(iv_pBlock->pNext);
      }
    }
    const E* element() const { return &iv_pBlock->elements[iv_uIndex]; }

    // Text sections: block by block.
    bool isValidBlock() const { return iv_pBlock != nullptr && iv_uRemaining > 0; }
    char* blockData() const { return reinterpret_cast<char*>(iv_pBlock->elements); }
    // Converts the block in place (readers of text that the image may share with other records
    // convert a copy instead).
    void translateBlock() { storage()->translateChars(blockData(), sizeof(E) * N); }
    void setToNextBlock() {
      iv_uRemaining = iv_uRemaining > N ? iv_uRemaining - N : 0;
      enter(iv_pBlock->pNext);
    }
    unsigned elementsInBlock() const { return std::min(iv_uRemaining, N); }

   private:
    static QelPersistent::Storage* storage() { return QelPersistent::CurrentStorage::current; }
    void enter(Block* saved) {
      iv_uIndex = 0;
      iv_pBlock = nullptr;
      if (saved == nullptr || iv_uRemaining == 0) return;
      if (iv_uBlocksLeft == 0) {
        storage()->markLoadedImageDamaged();  // more blocks than the image holds: a cycle
        return;
      }
      --iv_uBlocksLeft;
      iv_pBlock = static_cast<Block*>(storage()->remapLoadedBlock(saved, sizeof(Block)));
    }

    Block* iv_pBlock = nullptr;
    unsigned iv_uIndex = 0;
    unsigned iv_uRemaining;
    unsigned iv_uBlocksLeft;
  };

  // Character sections: the data in blocks of N bytes, or of N - 1 and the separator.
  void setup(const char* data, unsigned length, const char* separator) {
    static_assert(sizeof(E) == 1, "a character section");
    SetupCursor cursor(*this);
    unsigned perBlock = separator ? N - 1 : N;
    for (unsigned done = 0; done < length;) {
      unsigned n = std::min(perBlock, length - done);
      for (unsigned i = 0; i < n; ++i) *cursor.addElement() = E(data[done + i]);
      if (separator) *cursor.addElement() = E(*separator);
      cursor.closeBlock();
      done += n;
    }
  }
  // Copies the section's bytes (numberOfLoadableElements() of them at most); returns how many.
  unsigned restore(char* out) const {
    static_assert(sizeof(E) == 1, "a character section");
    RestoreCursor c(*this);
    unsigned copied = 0;
    for (; c.isValidBlock(); c.setToNextBlock()) {
      unsigned n = c.elementsInBlock();
      std::memcpy(out + copied, c.blockData(), n);
      copied += n;
    }
    return copied;
  }

 private:
  Block* iv_pFirstBlock = nullptr;
  unsigned iv_uNumOfElements = 0;
};

template <unsigned N>
using QelPersistentDescriptorTextSection = QelPersistentDescriptorSection<char, N>;
