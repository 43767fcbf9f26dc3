/*
 * Implements an ordered list of untyped pointers on top of a vector. Adding, removing and copying
 * handle the pointers alone, so the objects behind them stay the caller's to free. Index arguments
 * are checked against CountItems() first, and one out of range gives false or null and leaves the
 * list unchanged. Duplicates and null pointers may be stored; searches compare addresses and stop
 * at the first match.
 */
#include <support/List.h>

#include <algorithm>

// blockSize only reserves room; the list starts empty and can grow beyond it.
BList::BList(int32 blockSize)
{
	if (blockSize > 0)
		fItems.reserve(static_cast<size_t>(blockSize));
}

BList::BList(const BList& other) = default;

BList::~BList() = default;

BList& BList::operator=(const BList& other) = default;

bool BList::AddItem(void* item)
{
	fItems.push_back(item);
	return true;
}

bool BList::AddItem(void* item, int32 index)
{
	// index may equal the count, which appends.
	if (index < 0 || index > CountItems())
		return false;
	fItems.insert(fItems.begin() + index, item);
	return true;
}

bool BList::AddList(const BList* list)
{
	return AddList(list, CountItems());
}

bool BList::AddList(const BList* list, int32 index)
{
	if (list == nullptr || index < 0 || index > CountItems())
		return false;
	// Copy first: list may be this list.
	std::vector<void*> items(list->fItems);
	fItems.insert(fItems.begin() + index, items.begin(), items.end());
	return true;
}

// Removes the first match only; later duplicates stay.
bool BList::RemoveItem(void* item)
{
	auto found = std::find(fItems.begin(), fItems.end(), item);
	if (found == fItems.end())
		return false;
	fItems.erase(found);
	return true;
}

void* BList::RemoveItem(int32 index)
{
	if (index < 0 || index >= CountItems())
		return nullptr;
	void* item = fItems[index];
	fItems.erase(fItems.begin() + index);
	return item;
}

bool BList::RemoveItems(int32 index, int32 count)
{
	if (index < 0 || index >= CountItems() || count < 0)
		return false;
	// Clamps to the tail without computing index + count, which could overflow: with 5 items,
	// index 3 and count 10, last is 3 + 2 = 5.
	int32 last = index + std::min(count, CountItems() - index);
	fItems.erase(fItems.begin() + index, fItems.begin() + last);
	return true;
}

bool BList::ReplaceItem(int32 index, void* item)
{
	if (index < 0 || index >= CountItems())
		return false;
	fItems[index] = item;
	return true;
}

void BList::MakeEmpty()
{
	fItems.clear();
}

void BList::SortItems(int (*compareFunc)(const void*, const void*))
{
	if (compareFunc == nullptr)
		return;
	// compareFunc gets the addresses of two slots, as with qsort(), so it must dereference once to
	// reach the items. Equal items keep their order.
	std::stable_sort(fItems.begin(), fItems.end(),
		[compareFunc](void* const& a, void* const& b) { return compareFunc(&a, &b) < 0; });
}

bool BList::SwapItems(int32 indexA, int32 indexB)
{
	if (indexA < 0 || indexA >= CountItems() || indexB < 0 || indexB >= CountItems())
		return false;
	std::swap(fItems[indexA], fItems[indexB]);
	return true;
}

bool BList::MoveItem(int32 fromIndex, int32 toIndex)
{
	if (fromIndex < 0 || fromIndex >= CountItems() || toIndex < 0 || toIndex >= CountItems())
		return false;
	// toIndex is the item's place after the move: in a b c d, moving 0 to 2 gives b c a d, and
	// moving 3 to 1 gives a d b c.
	if (fromIndex < toIndex) {
		std::rotate(fItems.begin() + fromIndex, fItems.begin() + fromIndex + 1,
			fItems.begin() + toIndex + 1);
	} else if (fromIndex > toIndex) {
		std::rotate(fItems.begin() + toIndex, fItems.begin() + fromIndex,
			fItems.begin() + fromIndex + 1);
	}
	return true;
}

// Null also comes back for a stored null pointer; compare the index with CountItems() to tell the
// two apart.
void* BList::ItemAt(int32 index) const
{
	if (index < 0 || index >= CountItems())
		return nullptr;
	return fItems[index];
}

void* BList::FirstItem() const
{
	return fItems.empty() ? nullptr : fItems.front();
}

void* BList::LastItem() const
{
	return fItems.empty() ? nullptr : fItems.back();
}

// Points at the list's own storage, so adding or removing items can invalidate it.
void* BList::Items() const
{
	return const_cast<void**>(fItems.data());
}

bool BList::HasItem(void* item) const
{
	return IndexOf(item) >= 0;
}

bool BList::HasItem(const void* item) const
{
	return IndexOf(item) >= 0;
}

int32 BList::IndexOf(void* item) const
{
	return IndexOf(static_cast<const void*>(item));
}

int32 BList::IndexOf(const void* item) const
{
	auto found = std::find(fItems.begin(), fItems.end(), item);
	return found == fItems.end() ? -1 : static_cast<int32>(found - fItems.begin());
}

void BList::DoForEach(bool (*func)(void* item))
{
	if (func == nullptr)
		return;
	// By index: func may change the list.
	for (int32 i = 0; i < CountItems(); i++) {
		// A true result from func ends the walk. If func removes the current item, the next one
		// moves into its slot and is passed over.
		if (func(fItems[i]))
			break;
	}
}

void BList::DoForEach(bool (*func)(void* item, void* arg), void* arg)
{
	if (func == nullptr)
		return;
	for (int32 i = 0; i < CountItems(); i++) {
		if (func(fItems[i], arg))
			break;
	}
}
