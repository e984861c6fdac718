// The AVL tree and the stable node.
#include "avl/avl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using Node = AVL_StableNode<unsigned>;

// Iterative in-order walk: the stack holds the nodes whose left subtree is still being visited.
// Only left and right are followed, so a wrong parent link does not change the result; CheckShape
// tests those. A null root gives an empty vector.
std::vector<const AVL_Node<unsigned>*> InOrder(const AVL_Node<unsigned>* n) {
    std::vector<const AVL_Node<unsigned>*> out;
    std::vector<const AVL_Node<unsigned>*> stack;
    while (n || !stack.empty()) {
        while (n) {
            stack.push_back(n);
            n = n->left;
        }
        n = stack.back();
        stack.pop_back();
        out.push_back(n);
        n = n->right;
    }
    return out;
}

// Heights consistent, balanced, parents right; returns the height.
int CheckShape(const AVL_Node<unsigned>* n, const AVL_Node<unsigned>* parent) {
    if (!n) return 0;
    EXPECT_EQ(n->parent, parent);
    // Each call returns the stored height after comparing it with the recomputed one, so a wrong
    // height is reported at its own node first.
    const int l = CheckShape(n->left, n), r = CheckShape(n->right, n);
    EXPECT_LE(std::abs(l - r), 1);
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    return n->height;
}

}  // namespace

TEST(AvlTree, StaysBalancedAndOrderedThroughInsertsAndRemovals) {
    AVL_Tree<unsigned> tree;
    // Declared after the tree and so destroyed before it: the nodes still inserted at the end
    // leave a tree that still exists.
    std::vector<std::unique_ptr<Node>> nodes;
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        // Keys run from 0 to 49 for 500 nodes, so many are equal and the order check below has to
        // allow equality.
        nodes.push_back(std::make_unique<Node>(rng() % 50));
        nodes.back()->Insert(tree);
    }
    CheckShape(tree.root, nullptr);
    std::shuffle(nodes.begin(), nodes.end(), rng);
    for (int i = 0; i < 250; ++i) nodes[static_cast<size_t>(i)]->Remove();
    CheckShape(tree.root, nullptr);
    EXPECT_EQ(tree.count, 250u);
    const auto order = InOrder(tree.root);
    ASSERT_EQ(order.size(), 250u);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LE(order[i - 1]->key, order[i]->key);
}

TEST(AvlTree, EqualKeysKeepInsertionOrderAndTheRightNodeIsRemoved) {
    AVL_Tree<unsigned> tree;
    Node a(5), b(5), c(5), d(3);
    // An AVL tree of three nodes has the middle one at its root, so b is the root when d arrives.
    for (Node* n : {&a, &b, &c, &d}) n->Insert(tree);
    auto order = InOrder(tree.root);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], &d);
    EXPECT_EQ(order[1], &a);
    EXPECT_EQ(order[2], &b);
    EXPECT_EQ(order[3], &c);
    b.Remove();
    order = InOrder(tree.root);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], &a);
    EXPECT_EQ(order[2], &c);
    EXPECT_EQ(b.Tree(), nullptr);
}

TEST(AvlTree, NewKeyMovesTheNodeWithinItsTreeAndDestructionTakesItOut) {
    AVL_Tree<unsigned> tree;
    Node a(1), b(2);
    a.Insert(tree);
    b.Insert(tree);
    // Key 9 passes b's 2, so a moves from first to last.
    a.SetKey(9);
    auto order = InOrder(tree.root);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[1], &a);
    EXPECT_EQ(a.Tree(), &tree);
    a.SetKey(9);  // own key again: nothing changes
    EXPECT_EQ(tree.count, 2u);
    {
        // No Remove is called on c; leaving the scope has to bring the count back to 2.
        Node c(4);
        c.Insert(tree);
        EXPECT_EQ(tree.count, 3u);
    }
    EXPECT_EQ(tree.count, 2u);
    CheckShape(tree.root, nullptr);
}

TEST(AvlTree, InsertingIntoAnotherTreeLeavesTheFirst) {
    AVL_Tree<unsigned> t1, t2;
    Node a(1);
    a.Insert(t1);
    // A node belongs to one tree at a time, so this call also empties t1.
    a.Insert(t2);
    EXPECT_EQ(t1.count, 0u);
    EXPECT_EQ(t2.count, 1u);
    EXPECT_EQ(t1.root, nullptr);
}
