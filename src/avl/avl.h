#pragma once
// The AVL-tree library: a balanced binary tree of nodes that carry their own
// links. Nodes with equal keys are kept in insertion order (a stable insert
// places a node after every node with the same key).
//
// A tree has a cursor for walks: AVL_MakeFirstKey puts it on the first node
// with a key, AVL_WalkSuccInorder moves it to the in-order successor, and
// AVL_GetPfad takes a node out of the tree.

#include <cstddef>

template <class Key>
struct AVL_Node {
    Key key{};
    AVL_Node* left = nullptr;
    AVL_Node* right = nullptr;
    AVL_Node* parent = nullptr;
    int height = 0;  // 0 when not in a tree
    void ClearLinks() {
        left = right = parent = nullptr;
        height = 0;
    }
};

template <class Key>
struct AVL_Tree {
    AVL_Node<Key>* root = nullptr;
    AVL_Node<Key>* cursor = nullptr;
    std::size_t count = 0;
};

namespace avl_detail {

template <class Key>
int Height(const AVL_Node<Key>* n) {
    return n ? n->height : 0;
}

template <class Key>
void Update(AVL_Node<Key>* n) {
    const int l = Height(n->left), r = Height(n->right);
    n->height = 1 + (l > r ? l : r);
}

template <class Key>
void Replace(AVL_Tree<Key>& t, AVL_Node<Key>* old_child, AVL_Node<Key>* new_child,
             AVL_Node<Key>* parent) {
    if (!parent) {
        t.root = new_child;
    } else if (parent->left == old_child) {
        parent->left = new_child;
    } else {
        parent->right = new_child;
    }
    if (new_child) new_child->parent = parent;
}

template <class Key>
AVL_Node<Key>* RotateLeft(AVL_Tree<Key>& t, AVL_Node<Key>* x) {
    AVL_Node<Key>* y = x->right;
    AVL_Node<Key>* parent = x->parent;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->left = x;
    x->parent = y;
    Replace(t, x, y, parent);
    Update(x);
    Update(y);
    return y;
}

template <class Key>
AVL_Node<Key>* RotateRight(AVL_Tree<Key>& t, AVL_Node<Key>* x) {
    AVL_Node<Key>* y = x->left;
    AVL_Node<Key>* parent = x->parent;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->right = x;
    x->parent = y;
    Replace(t, x, y, parent);
    Update(x);
    Update(y);
    return y;
}

// Restores the balance from n up to the root.
template <class Key>
void Rebalance(AVL_Tree<Key>& t, AVL_Node<Key>* n) {
    while (n) {
        Update(n);
        const int balance = Height(n->left) - Height(n->right);
        if (balance > 1) {
            if (Height(n->left->left) < Height(n->left->right)) RotateLeft(t, n->left);
            n = RotateRight(t, n);
        } else if (balance < -1) {
            if (Height(n->right->right) < Height(n->right->left)) RotateRight(t, n->right);
            n = RotateLeft(t, n);
        }
        n = n->parent;
    }
}

template <class Key>
AVL_Node<Key>* Leftmost(AVL_Node<Key>* n) {
    while (n && n->left) n = n->left;
    return n;
}

}  // namespace avl_detail

// Inserts the node under its key after every node with the same key.
template <class Key>
void AVL_InsertStabil(AVL_Tree<Key>& t, AVL_Node<Key>* node) {
    node->left = node->right = nullptr;
    node->height = 1;
    AVL_Node<Key>* parent = nullptr;
    AVL_Node<Key>* cur = t.root;
    bool left = false;
    while (cur) {
        parent = cur;
        left = node->key < cur->key;
        cur = left ? cur->left : cur->right;
    }
    node->parent = parent;
    if (!parent) {
        t.root = node;
    } else if (left) {
        parent->left = node;
    } else {
        parent->right = node;
    }
    ++t.count;
    avl_detail::Rebalance(t, parent);
}

// The first node (in order) with the key, which also becomes the cursor;
// null when there is none.
template <class Key>
AVL_Node<Key>* AVL_MakeFirstKey(AVL_Tree<Key>& t, const Key& key) {
    AVL_Node<Key>* found = nullptr;
    AVL_Node<Key>* cur = t.root;
    while (cur) {
        if (cur->key < key) {
            cur = cur->right;
        } else {
            if (!(key < cur->key)) found = cur;
            cur = cur->left;
        }
    }
    t.cursor = found;
    return found;
}

// Moves the cursor to its in-order successor and returns it (null at the end).
template <class Key>
AVL_Node<Key>* AVL_WalkSuccInorder(AVL_Tree<Key>& t) {
    AVL_Node<Key>* n = t.cursor;
    if (!n) return nullptr;
    if (n->right) {
        n = avl_detail::Leftmost(n->right);
    } else {
        AVL_Node<Key>* p = n->parent;
        while (p && n == p->right) {
            n = p;
            p = p->parent;
        }
        n = p;
    }
    t.cursor = n;
    return n;
}

// Takes the node out of the tree; returns it. The cursor is cleared when it
// stood on the node.
template <class Key>
AVL_Node<Key>* AVL_GetPfad(AVL_Tree<Key>& t, AVL_Node<Key>* node) {
    if (!node) return nullptr;
    if (t.cursor == node) t.cursor = nullptr;
    AVL_Node<Key>* rebalance_from;
    if (node->left && node->right) {
        // Swap in the successor, keeping the order of equal keys.
        AVL_Node<Key>* s = avl_detail::Leftmost(node->right);
        rebalance_from = s->parent == node ? s : s->parent;
        if (s->parent != node) {
            avl_detail::Replace(t, s, s->right, s->parent);
            s->right = node->right;
            s->right->parent = s;
        }
        avl_detail::Replace(t, node, s, node->parent);
        s->left = node->left;
        s->left->parent = s;
    } else {
        AVL_Node<Key>* child = node->left ? node->left : node->right;
        rebalance_from = node->parent;
        avl_detail::Replace(t, node, child, node->parent);
    }
    --t.count;
    node->ClearLinks();
    avl_detail::Rebalance(t, rebalance_from);
    return node;
}

// A node that knows the tree it sits in.
template <class Key>
class AVL_StableNode : public AVL_Node<Key> {
public:
    AVL_StableNode() = default;
    explicit AVL_StableNode(const Key& k) { this->key = k; }
    AVL_StableNode(const AVL_StableNode&) = delete;
    AVL_StableNode& operator=(const AVL_StableNode&) = delete;
    virtual ~AVL_StableNode() { Remove(); }

    void Insert(AVL_Tree<Key>& tree) {
        Remove();
        tree.cursor = nullptr;
        AVL_InsertStabil(tree, this);
        tree_ = &tree;
    }
    void Remove() {
        if (!tree_) return;
        for (AVL_Node<Key>* n = AVL_MakeFirstKey(*tree_, this->key);
             n && !(this->key < n->key) && !(n->key < this->key); n = AVL_WalkSuccInorder(*tree_)) {
            if (n == this) {
                AVL_GetPfad(*tree_, n);
                break;
            }
        }
        tree_ = nullptr;
    }
    void SetKey(const Key& k) {
        if (!(k < this->key) && !(this->key < k)) return;
        AVL_Tree<Key>* tree = tree_;
        Remove();
        this->key = k;
        this->ClearLinks();
        if (tree) Insert(*tree);
    }
    AVL_Tree<Key>* Tree() const { return tree_; }

private:
    AVL_Tree<Key>* tree_ = nullptr;
};
