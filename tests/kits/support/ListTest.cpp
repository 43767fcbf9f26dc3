/*
 * Checks the order and range rules of BList, a list of untyped pointers. Tests build lists from
 * small numbers through item and list_of and read them back through contents, so an expected order
 * is written as plain integers. The pointers refer to one static array, so no test has an item to
 * free, and equal numbers mean equal pointers.
 */
#include <support/List.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Items are the addresses of these, so a list's contents read as numbers.
int sValues[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The value is also the index, so it must be from 0 to 9.
void* item(int value)
{
	return &sValues[value];
}

std::vector<int> contents(const BList& list)
{
	std::vector<int> values;
	for (int32 i = 0; i < list.CountItems(); i++)
		values.push_back(*static_cast<int*>(list.ItemAt(i)));
	return values;
}

BList list_of(std::initializer_list<int> values)
{
	BList list;
	for (int value : values)
		list.AddItem(item(value));
	return list;
}

TEST(ListTest, AddingAndReadingRespectsTheRange)
{
	BList list;
	EXPECT_TRUE(list.IsEmpty());
	EXPECT_EQ(list.FirstItem(), nullptr);
	EXPECT_EQ(list.LastItem(), nullptr);
	EXPECT_EQ(list.ItemAt(0), nullptr);

	EXPECT_TRUE(list.AddItem(item(1)));
	EXPECT_TRUE(list.AddItem(item(3)));
	// From {1, 3}, inserting at 0 gives {0, 1, 3} and at 2 gives {0, 1, 2, 3}. Index 4 then equals
	// the count and appends, while 6 with five items lies past the end and is refused.
	EXPECT_TRUE(list.AddItem(item(0), 0));
	EXPECT_TRUE(list.AddItem(item(2), 2));
	EXPECT_TRUE(list.AddItem(item(4), 4));
	EXPECT_FALSE(list.AddItem(item(9), 6));
	EXPECT_FALSE(list.AddItem(item(9), -1));
	EXPECT_EQ(contents(list), (std::vector<int>{0, 1, 2, 3, 4}));

	EXPECT_EQ(list.FirstItem(), item(0));
	EXPECT_EQ(list.LastItem(), item(4));
	EXPECT_EQ(list.ItemAtFast(2), item(2));
	EXPECT_EQ(list.ItemAt(5), nullptr);
	EXPECT_EQ(list.ItemAt(-1), nullptr);
	EXPECT_EQ(list.IndexOf(item(3)), 3);
	EXPECT_EQ(list.IndexOf(item(9)), -1);
	EXPECT_TRUE(list.HasItem(static_cast<const void*>(item(4))));
	EXPECT_FALSE(list.HasItem(item(9)));
	EXPECT_EQ(static_cast<void**>(list.Items())[1], item(1));
}

TEST(ListTest, Removing)
{
	BList list = list_of({0, 1, 2, 3, 4, 5});
	// The cast selects removal by index, which returns the item. Removal by pointer returns
	// whether it was found.
	EXPECT_EQ(list.RemoveItem(int32(1)), item(1));
	EXPECT_EQ(list.RemoveItem(int32(10)), nullptr);
	EXPECT_TRUE(list.RemoveItem(item(4)));
	EXPECT_FALSE(list.RemoveItem(item(4)));
	EXPECT_EQ(contents(list), (std::vector<int>{0, 2, 3, 5}));

	EXPECT_TRUE(list.RemoveItems(1, 100)); // clamped to what is there
	EXPECT_EQ(contents(list), (std::vector<int>{0}));
	// One item is left, so a start of 1 is out of range. Only the count is clamped, not the start.
	EXPECT_FALSE(list.RemoveItems(1, 1));
	EXPECT_TRUE(list.ReplaceItem(0, item(7)));
	EXPECT_FALSE(list.ReplaceItem(1, item(7)));
	EXPECT_EQ(contents(list), (std::vector<int>{7}));
	list.MakeEmpty();
	EXPECT_TRUE(list.IsEmpty());
}

TEST(ListTest, AddListIncludingItself)
{
	BList list = list_of({1, 2});
	BList other = list_of({8, 9});
	EXPECT_TRUE(list.AddList(&other, 1));
	EXPECT_EQ(contents(list), (std::vector<int>{1, 8, 9, 2}));
	// The list grows while it is its own source, so exactly the four items present at the start
	// must be copied.
	EXPECT_TRUE(list.AddList(&list));
	EXPECT_EQ(contents(list), (std::vector<int>{1, 8, 9, 2, 1, 8, 9, 2}));
	EXPECT_FALSE(list.AddList(nullptr));
	EXPECT_FALSE(list.AddList(&other, 99));
}

TEST(ListTest, MovingSwappingAndSorting)
{
	struct Case {
		int32 from;
		int32 to;
		bool ok;
		// The target is the item's index after the move: moving 0 to 3 gives {1, 2, 3, 0, 4}. A
		// target of 5 equals the count and is refused, unlike an insertion there.
		std::vector<int> expected;
	} moves[] = {
		{0, 3, true, {1, 2, 3, 0, 4}},
		{4, 1, true, {0, 4, 1, 2, 3}},
		{2, 2, true, {0, 1, 2, 3, 4}},
		{0, 5, false, {0, 1, 2, 3, 4}},
		{-1, 0, false, {0, 1, 2, 3, 4}},
	};
	for (const Case& c : moves) {
		BList list = list_of({0, 1, 2, 3, 4});
		EXPECT_EQ(list.MoveItem(c.from, c.to), c.ok) << c.from << "->" << c.to;
		EXPECT_EQ(contents(list), c.expected) << c.from << "->" << c.to;
	}

	BList list = list_of({0, 1, 2});
	EXPECT_TRUE(list.SwapItems(0, 2));
	EXPECT_FALSE(list.SwapItems(0, 3));
	EXPECT_EQ(contents(list), (std::vector<int>{2, 1, 0}));

	BList unsorted = list_of({5, 3, 9, 0, 3});
	// The compare function gets pointers to the entries, not the items.
	unsorted.SortItems([](const void* a, const void* b) {
		int left = **static_cast<int* const*>(a);
		int right = **static_cast<int* const*>(b);
		// The values run from 0 to 9, so the subtraction cannot overflow.
		return left - right;
	});
	EXPECT_EQ(contents(unsorted), (std::vector<int>{0, 3, 3, 5, 9}));
}

TEST(ListTest, DoForEachStopsWhenAsked)
{
	BList list = list_of({1, 2, 3, 4});
	int sum = 0;
	list.DoForEach(
		[](void* item, void* arg) {
			int value = *static_cast<int*>(item);
			*static_cast<int*>(arg) += value;
			// Returning true ends the walk after the current item, so 3 is still added and 4 is
			// not.
			return value == 3;
		},
		&sum);
	EXPECT_EQ(sum, 1 + 2 + 3);

	// Static, so that the lambda can count without a capture. It is set separately because the
	// initialisation of a static happens only once.
	static int sVisited;
	sVisited = 0;
	list.DoForEach([](void*) {
		sVisited++;
		return false;
	});
	EXPECT_EQ(sVisited, 4);
}

} // namespace
