#pragma once

// BList: an ordered list of untyped pointers. The list never owns or frees
// the items. Indexes out of range are refused (false / nullptr), never used.
//
// Thread rule: one thread at a time may use one list.

#include <support/SupportDefs.h>

#include <vector>

class BList {
public:
	// blockSize is how many items the list makes room for up front.
	explicit BList(int32 blockSize = 20);
	BList(const BList& other);
	~BList();

	BList& operator=(const BList& other);
	bool operator==(const BList& other) const { return fItems == other.fItems; }
	bool operator!=(const BList& other) const { return fItems != other.fItems; }

	// Adding. Index may be CountItems() (append).
	bool AddItem(void* item);
	bool AddItem(void* item, int32 index);
	bool AddList(const BList* list);
	bool AddList(const BList* list, int32 index);

	// Removing. RemoveItem(int32) returns the removed item or nullptr.
	bool RemoveItem(void* item);
	void* RemoveItem(int32 index);
	bool RemoveItems(int32 index, int32 count);
	bool ReplaceItem(int32 index, void* item);
	void MakeEmpty();

	// Reordering. The compare function gets pointers to two entries (as
	// qsort does), so an item is *(T* const*)a.
	void SortItems(int (*compareFunc)(const void*, const void*));
	bool SwapItems(int32 indexA, int32 indexB);
	bool MoveItem(int32 fromIndex, int32 toIndex);

	// Reading.
	void* ItemAt(int32 index) const;
	// No range check: for loops that already know the index is valid.
	void* ItemAtFast(int32 index) const { return fItems[index]; }
	void* FirstItem() const;
	void* LastItem() const;
	// The array of items (void**), valid until the list changes.
	void* Items() const;

	bool HasItem(void* item) const;
	bool HasItem(const void* item) const;
	int32 IndexOf(void* item) const;
	int32 IndexOf(const void* item) const;
	int32 CountItems() const { return static_cast<int32>(fItems.size()); }
	bool IsEmpty() const { return fItems.empty(); }

	// Calls func for each item in order until it returns true.
	void DoForEach(bool (*func)(void* item));
	void DoForEach(bool (*func)(void* item, void* arg), void* arg);

private:
	std::vector<void*> fItems;
};
