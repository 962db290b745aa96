// The process-wide key store: AES-CBC key slots for the media sent to and
// received from the base unit, RSA operations with the base unit's public
// key, and the key packet that announces a slot's new key inside the media
// stream.
//
// Every member is read and written under the store's lock: the key thread,
// the dispatch thread, the encoders and the relays meet here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorvex {

class CFrameData;

enum CryptoSlotIndex : int {
  CRYPTO_SLOT_PREVIEW = 0,   // preview screenshots; 16-character key (AES-128)
  CRYPTO_SLOT_VIDEO = 1,     // H.264 frames; the current key (AES-256)
  CRYPTO_SLOT_AUDIO = 2,     // MP3 frames; the current key
  CRYPTO_SLOT_CAMERA = 3,    // camera frames from the base unit
  CRYPTO_SLOT_MIC = 4,       // microphone data from the base unit
  CRYPTO_SLOT_RESERVED = 5,  // flagged by key rotation, used by no sender
  CRYPTO_SLOT_TOOL = 6,
  CRYPTO_SLOT_COUNT = 7,
};

// The encryption state meaning "the base unit supports and wants
// encryption"; any other value is off.
constexpr int CRYPTO_STATE_ON = 2;

// Key and IV as zero-terminated texts; AES uses their bytes.
struct CryptoSlot {
  char szKey[33];
  char szIV[17];
};

class CCryptoStore {
 public:
  static constexpr int kBlockSize = 16;
  static constexpr int kPublicKeySize = 1024;
  // Bytes of the IV and key that go into a key packet before encryption.
  static constexpr int kPacketIvBytes = 16;
  static constexpr int kPacketKeyBytes = 32;

  static CCryptoStore& Instance();

  // A zeroed store. The program uses Instance; tests make their own.
  CCryptoStore();
  ~CCryptoStore();
  CCryptoStore(const CCryptoStore&) = delete;
  CCryptoStore& operator=(const CCryptoStore&) = delete;

  // AES-CBC over nLength bytes with the slot's key and IV (key bits from
  // the key's length: 16, 24 or 32 characters). nLength must be a positive
  // multiple of 16; input and output may be the same buffer. Returns
  // nLength, or -1 for a missing buffer, a bad length or slot, or a key
  // that cannot be used.
  int EncryptSlot(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nSlot);
  // Decrypts, then drops the PKCS#7 padding as its last byte gives it.
  // Returns the plain length; 0 for a missing buffer; -1 for a bad length,
  // slot or key, or a last byte outside 1 to 16.
  int DecryptSlot(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nSlot);
  // Pads pData to the next multiple of 16 (a whole block when already a
  // multiple) and encrypts it in place; the buffer needs 16 spare bytes.
  // Returns the padded length, or -1 when nothing could be encrypted.
  int PadAndEncrypt(std::uint8_t* pData, int nLength, int nSlot);

  // RSA with the stored public key, PKCS#1 v1.5 padding. The output needs
  // the key's size in bytes (nOutCapacity is checked). Returns the output
  // length or -1.
  int RsaPublicEncrypt(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nOutCapacity);
  // Recovers what the base unit encrypted with its private key.
  int RsaPublicDecrypt(const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nOutCapacity);

  // When the slot is flagged and encryption is on: RSA-encrypts the current
  // IV and key, writes the key packet into the frame (type
  // FRAME_TYPE_AES_KEY) and only then switches the slot to that key and
  // clears its flag. Returns 0, or -1 with slot, flag and frame untouched.
  int BuildKeyPacket(CFrameData* pFrame, int nSlot);

  // The base unit's public key as PEM text (at most 1023 characters kept).
  void SetPublicKey(const char* pszPem);
  bool HasPublicKey() const;

  // Texts longer than their fields (32-character key, 16-character IV, the
  // preview's 16 and 16) are cut to the field.
  void SetCurrentKey(const char* pszKey, const char* pszIV);
  void GetCurrentKey(std::string* pKey, std::string* pIV) const;
  void SetPreviewKey(const char* pszKey, const char* pszIV);
  // Moves the preview key and IV into the preview slot and clears its flag;
  // returns what the slot now holds.
  CryptoSlot TakePreviewKey();

  // Direct slot access, for the relays' keys from the base unit.
  bool SetSlotKey(int nSlot, const char* pszKey, const char* pszIV);
  CryptoSlot GetSlot(int nSlot) const;

  void SetNewKeyFlag(int nSlot, bool bSet);
  bool GetNewKeyFlag(int nSlot) const;

  void SetState(int nState);
  int GetState() const;
  bool IsEncryptionOn() const { return GetState() == CRYPTO_STATE_ON; }

 private:
  enum class RsaOp { kEncrypt, kRecover };
  static int RsaWithPem(const char* pszPem, RsaOp op, const std::uint8_t* pIn, int nLength, std::uint8_t* pOut,
                        int nOutCapacity);
  int CryptSlot(bool bEncrypt, const std::uint8_t* pIn, int nLength, std::uint8_t* pOut, int nSlot);

  mutable std::mutex m_lock;
  char m_szPublicKey[kPublicKeySize];
  char m_szCurrentKey[33];
  char m_szCurrentIV[17];
  char m_szPreviewKey[17];
  char m_szPreviewIV[17];
  CryptoSlot m_aSlots[CRYPTO_SLOT_COUNT];
  std::int32_t m_aNewKey[CRYPTO_SLOT_COUNT];
  std::int32_t m_nState;
};

// The IV and key the base unit sends with its camera and microphone data,
// each RSA-encrypted under its key: decrypted and made the key of `slot`.
// False (slot unchanged) when either does not decrypt.
bool LoadPeerSlotKey(CCryptoStore& store, int slot, const std::uint8_t* iv, std::size_t ivLength,
                     const std::uint8_t* key, std::size_t keyLength);

}  // namespace quorvex
